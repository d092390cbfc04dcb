#pragma once
// The session toolbar's own tools, left of "Full screen": the "View only" switch, the "Send
// shortcuts" switch (the keyboard grab in a window) and "Keys", a menu of the shortcuts the
// local desktop would take for itself, sent to the remote PC on demand.
#include <QMenu>
#include <functional>

#include "app/state/session_tools.h"
#include "app/ui/controls.h"
#include "app/ui/theme.h"

namespace brindle::app {

class SessionToolButtons {
public:
    SessionToolButtons(const Theme& theme, QWidget* bar);

    // Places them right to left from `right`; returns the leftmost x they take.
    int place(int right);
    void showViewOnly(const ViewOnly& viewOnly);
    void showGrab(bool on);

    StyledButton* viewOnlyToggle() const { return viewOnly_; }
    StyledButton* grabToggle() const { return grab_; }
    StyledButton* keysButton() const { return keys_; }
    QMenu* keysMenu() const { return menu_; }

    std::function<void()> onViewOnly, onGrab;
    std::function<void(RemoteShortcut)> onShortcut;

private:
    const Theme& theme_;
    StyledButton* viewOnly_;
    StyledButton* grab_;
    StyledButton* keys_;
    QMenu* menu_;
};

}  // namespace brindle::app
