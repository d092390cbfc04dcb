#pragma once
// The session window: a thin toolbar (the remote PC's name, a hint, "Connection", "Full screen"
// and "Disconnect") over the remote view, and full screen on the window's monitor with the toolbar
// revealed at the top edge. Created hidden with the main window and never destroyed before it.
#include <QWidget>
#include <memory>

#include "app/state/session_layout.h"
#include "app/ui/app_context.h"
#include "app/ui/controls.h"
#include "app/ui/session_tool_buttons.h"
#include "platform/keyboard_grab.h"

namespace brindle::app {

class ClipboardToggle;
class ConnectionPanelView;
class LinkOverlay;
class MonitorPickerButton;
class RemoteView;
class SendFilesButton;
class SessionFiles;

class SessionBar : public QWidget {
public:
    SessionBar(AppContext& ctx, QWidget* parent);
    StyledButton* fullScreenButton() const { return fullScreen_; }
    StyledButton* disconnectButton() const { return disconnect_; }
    StyledButton* connectionButton() const { return connection_; }
    MonitorPickerButton* monitorPicker() const { return monitorPicker_; }
    SendFilesButton* sendFilesButton() const { return sendFiles_; }
    ClipboardToggle* clipboardToggle() const { return clipboardToggle_; }
    SessionToolButtons& tools() { return tools_; }
    // The hint says how to leave full screen while in it, and whether input goes anywhere.
    void setInFullScreen(bool on);
    void setViewOnly(const ViewOnly& viewOnly);
    // Where the tools left of "Full screen" begin; the name and hint end before it.
    void setToolsLeft(int x) { toolsLeft_ = x; }
    QString hint() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppContext& ctx_;
    StyledButton* fullScreen_;
    StyledButton* disconnect_;
    StyledButton* connection_;
    SessionToolButtons tools_;
    MonitorPickerButton* monitorPicker_;
    SendFilesButton* sendFiles_;
    ClipboardToggle* clipboardToggle_;
    bool inFullScreen_ = false;
    ViewOnly viewOnly_;
    int toolsLeft_ = 0;
};

class SessionWindow : public QWidget {
public:
    SessionWindow(AppContext& ctx, UiHub& hub);
    ~SessionWindow() override;

    void openSessionWindow();
    void hideSessionWindow();
    // The session ended: hidden, unless the engine is getting it back; then the window stays
    // with the overlay and its Cancel.
    void sessionClosed();
    // Shows what the client events last said about the link (the bridge's stateChanged).
    void refreshLink();
    void layoutSessionWindow();
    void toggleFullscreen();
    void fullscreenToolbarHover(int y);

    bool isFullScreenMode() const { return fullScreen_; }
    const ViewOnly& viewOnly() const { return viewOnly_; }
    // The keyboard grab: wanted in full screen and with "Send shortcuts" on; held only while
    // this window is active and input goes to the remote PC.
    bool sendShortcuts() const { return sendShortcuts_; }
    bool keyboardGrabbed() const { return grab_ && grab_->held(); }
    // Tests replace the platform's grab.
    void setKeyboardGrab(std::unique_ptr<platform::KeyboardGrab> grab);
    void toggleViewOnly();
    void toggleSendShortcuts();
    bool toolbarRevealed() const { return toolbarRevealed_; }
    RemoteView* view() const { return view_; }
    SessionBar* bar() const { return bar_; }
    LinkOverlay* overlay() const { return overlay_; }
    ConnectionPanelView* connectionPanel() const { return panel_; }
    SessionFiles& files() { return *files_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void placeSessionWindow();
    // Back to the framed window at its earlier place, without showing it.
    void leaveFullScreen();
    QRect monitorRect() const;
    // The user ends the session (Disconnect, Cancel, the close box): remembered, so the next
    // start does not dial the host again.
    void endByUser();
    // Takes or lets go of the keyboard as the window's state now says.
    void updateKeyboardGrab();
    // Follows the host's word and the user's switch; the view stops sending when on.
    void applyViewOnly(ViewOnly viewOnly);

    AppContext& ctx_;
    UiHub& hub_;
    RemoteView* view_;
    SessionBar* bar_;
    LinkOverlay* overlay_;
    ConnectionPanelView* panel_;
    bool fullScreen_ = false;
    bool toolbarRevealed_ = false;
    bool placedOnce_ = false;
    QRect savedGeometry_;  // before full screen; empty when none
    ViewOnly viewOnly_;
    bool sendShortcuts_ = false;
    std::unique_ptr<platform::KeyboardGrab> grab_;
    std::unique_ptr<SessionFiles> files_;
};

}  // namespace brindle::app
