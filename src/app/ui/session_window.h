#pragma once
// The session window: a thin toolbar (the remote PC's name, a hint, "Full screen" and
// "Disconnect") over the remote view, and full screen on the window's monitor with the toolbar
// revealed at the top edge. Created hidden with the main window and never destroyed before it.
#include <QWidget>

#include "app/state/session_layout.h"
#include "app/ui/app_context.h"
#include "app/ui/controls.h"

namespace brindle::app {

class RemoteView;

class SessionBar : public QWidget {
public:
    SessionBar(AppContext& ctx, QWidget* parent);
    StyledButton* fullScreenButton() const { return fullScreen_; }
    StyledButton* disconnectButton() const { return disconnect_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppContext& ctx_;
    StyledButton* fullScreen_;
    StyledButton* disconnect_;
};

class SessionWindow : public QWidget {
public:
    SessionWindow(AppContext& ctx, UiHub& hub);
    ~SessionWindow() override;

    void openSessionWindow();
    void hideSessionWindow();
    void layoutSessionWindow();
    void toggleFullscreen();
    void fullscreenToolbarHover(int y);

    bool isFullScreenMode() const { return fullScreen_; }
    bool toolbarRevealed() const { return toolbarRevealed_; }
    RemoteView* view() const { return view_; }
    SessionBar* bar() const { return bar_; }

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

    AppContext& ctx_;
    UiHub& hub_;
    RemoteView* view_;
    SessionBar* bar_;
    bool fullScreen_ = false;
    bool toolbarRevealed_ = false;
    bool placedOnce_ = false;
    QRect savedGeometry_;  // before full screen; empty when none
};

}  // namespace brindle::app
