#pragma once
// Where everything in the main window goes, for a client area of a given size. The window
// places its widgets from this record and paints into the same rectangles.
#include "app/state/geometry.h"
#include "app/state/scale.h"

namespace brindle::app {

struct MainLayout {
    bool compact = false;  // a short window: tighter spacing, no pairing hint
    int margin = 0;
    int sidebarRight = 0;

    // Sidebar.
    Rect sidebar, brandIcon, brandName, productCaption;
    Rect thisPcLabel, copyLink, idBox;
    Rect passwordLabel, newPasswordLink, passwordBox;
    Rect pairingHint;  // empty in compact mode
    Rect hostStatus;
    int hostDotX = 0;     // centre of the status dot
    int hostTextLeft = 0;
    Rect footer, settingsButton;

    // Right pane.
    Rect remoteHeading, addressBox, connectButton;
    bool passwordShown = false;
    Rect passwordFieldBox, passwordHint;  // empty when no password is needed
    Rect clientStatus, bookHeading, addressBook;
    // Shown while an attempt runs: Cancel at the right of the client line, whose text then
    // ends before it.
    Rect cancelButton, clientStatusBesideCancel;
};

// The sidebar's right edge: 32 % of the width, at least S(300) and at most S(380).
int sidebarRightFor(int width, Scale s);
// Compact below S(640) of height.
bool compactFor(int height, Scale s);

// Measured widths of the texts that share the password's header line; 0 when unknown.
struct HeaderTexts {
    int passwordLabel = 0;    // "ONE-TIME PASSWORD"
    int newPasswordLink = 0;  // "New password"
};

// With known widths the link is only as wide as its text, so its background never covers the
// label; when both do not fit on the line (a narrow sidebar, wide fallback fonts) the link
// goes under the password box instead, and everything below moves down by its row.
MainLayout layoutMainWindow(int width, int height, Scale s, bool passwordNeeded, HeaderTexts header = {});

// Inner placement of the edits.
inline constexpr int addressEditInset = 16;   // S(16), role 8
inline constexpr int passwordEditInset = 14;  // S(14), role 10

// The smallest main window: S(820) × S(540), each limited to the work area when known.
struct MinimumSize {
    int width = 0;
    int height = 0;
};
MinimumSize mainWindowMinimum(Scale s, int workWidth, int workHeight);

}  // namespace brindle::app
