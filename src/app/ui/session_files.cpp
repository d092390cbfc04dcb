/*
 * Puts the transfer panel and the received notice over the remote view and sends dropped local
 * paths to the host.
 */
#include "app/ui/session_files.h"

#include "app/ui/file_send.h"
#include "app/ui/received_notice_view.h"
#include "app/ui/transfer_panel.h"

namespace brindle::app {

SessionFiles::SessionFiles(AppContext& ctx, QWidget* window, std::function<void()> placed)
    : ctx_(ctx), window_(window) {
    // Their buttons never take the keyboard from the remote view.
    panel_ = new TransferPanel(ctx_, window_, false, colorDeep);
    notice_ = new ReceivedNoticeView(ctx_, window_, false, colorDeep, [this] { return window_->isVisible(); });
    panel_->onChanged = placed;
    notice_->onChanged = placed;
}

void SessionFiles::place(const Rect& view) {
    // The panel goes first: the notice is placed against the rectangle the panel then shows.
    panel_->place(view);
    notice_->place(view, panel_->shownRect());
}

bool SessionFiles::accepts(const QMimeData* data) const {
    return data && canSend(ctx_, SendTo::host) && !localPaths(data->urls()).empty();
}

bool SessionFiles::drop(const QMimeData* data) {
    // Asked again at the drop, since sending may have become impossible after the drag entered.
    if (!accepts(data)) return false;
    sendFiles(ctx_, window_, SendTo::host, localPaths(data->urls()));
    return true;
}

}  // namespace brindle::app
