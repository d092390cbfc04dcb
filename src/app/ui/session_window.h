#pragma once
// The session window: a thin toolbar (the remote PC's name, a hint, "Full screen" and
// "Disconnect") over the remote view, and full screen on the window's monitor with the toolbar
// revealed at the top edge. Created hidden with the main window and never destroyed before it.
#include <QWidget>

#include "app/state/session_layout.h"
#include "app/ui/app_context.h"
#include "app/ui/controls.h"

namespace brindle::app {

class LinkOverlay;
class MonitorPickerButton;
class RemoteView;

class SessionBar : public QWidget {
public:
    SessionBar(AppContext& ctx, QWidget* parent);
    StyledButton* fullScreenButton() const { return fullScreen_; }
    StyledButton* disconnectButton() const { return disconnect_; }
    MonitorPickerButton* monitorPicker() const { return monitorPicker_; }
    // The hint says how to leave full screen while in it.
    void setInFullScreen(bool on);
    QString hint() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppContext& ctx_;
    StyledButton* fullScreen_;
    StyledButton* disconnect_;
    MonitorPickerButton* monitorPicker_;
    bool inFullScreen_ = false;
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
    // Shows what the client events last said about the link (msgRefreshUI).
    void refreshLink();
    void layoutSessionWindow();
    void toggleFullscreen();
    void fullscreenToolbarHover(int y);

    bool isFullScreenMode() const { return fullScreen_; }
    bool toolbarRevealed() const { return toolbarRevealed_; }
    RemoteView* view() const { return view_; }
    SessionBar* bar() const { return bar_; }
    LinkOverlay* overlay() const { return overlay_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void placeSessionWindow();
    // Back to the framed window at its earlier place, without showing it.
    void leaveFullScreen();
    QRect monitorRect() const;
    // The user ends the session (Disconnect, Cancel, the close box): remembered, so the next
    // start does not dial the host again.
    void endByUser();

    AppContext& ctx_;
    UiHub& hub_;
    RemoteView* view_;
    SessionBar* bar_;
    LinkOverlay* overlay_;
    bool fullScreen_ = false;
    bool toolbarRevealed_ = false;
    bool placedOnce_ = false;
    QRect savedGeometry_;  // before full screen; empty when none
};

}  // namespace brindle::app
