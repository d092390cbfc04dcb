#include "app/ui/main_files.h"

#include "app/ui/paint.h"
#include "app/ui/received_notice_view.h"
#include "app/ui/session_window.h"
#include "app/ui/transfer_panel.h"
#include "app/ui/tray_icon.h"

namespace brindle::app {

MainFiles::MainFiles(AppContext& ctx, UiHub& hub, QWidget* window, std::function<void()> placed)
    : ctx_(ctx), window_(window) {
    panel_ = new TransferPanel(ctx, window_, true, colorWindow);
    // While the session window is open, the notice is there, where the user looks.
    notice_ = new ReceivedNoticeView(ctx, window_, true, colorWindow,
                                     [&hub] { return !(hub.session && hub.session->isVisible()); });
    panel_->onChanged = placed;
    notice_->onChanged = placed;
    token_ = ctx_.transfers.listen([this, &hub](const std::optional<ReceivedNotice>& notice) {
        const bool sessionOpen = hub.session && hub.session->isVisible();
        if (notice && !sessionOpen && !window_->isVisible() && hub.tray) hub.tray->showNotice(qstr(notice->text));
    });
}

MainFiles::~MainFiles() { ctx_.transfers.unlisten(token_); }

void MainFiles::place(const Rect& pane) {
    panel_->place(pane);
    notice_->place(pane, panel_->shownRect());
}

}  // namespace brindle::app
