#pragma once
// The main window's part in file transfers: the transfer panel (the host's way to follow what
// it sends and receives while a session runs) and the notice of received items while the
// session window is not open, both over the right pane; with the window in the tray, the
// tray's notice says it too.
#include <functional>

#include "app/ui/app_context.h"

namespace brindle::app {

class ReceivedNoticeView;
class TransferPanel;

class MainFiles {
public:
    // `placed` lays the window out again when the views come or go.
    MainFiles(AppContext& ctx, UiHub& hub, QWidget* window, std::function<void()> placed);
    ~MainFiles();

    // Inside `pane` (the window's coordinates), at its bottom right.
    void place(const Rect& pane);

    TransferPanel* panel() const { return panel_; }
    ReceivedNoticeView* notice() const { return notice_; }

private:
    AppContext& ctx_;
    int token_ = 0;
    QWidget* window_;
    TransferPanel* panel_;
    ReceivedNoticeView* notice_;
};

}  // namespace brindle::app
