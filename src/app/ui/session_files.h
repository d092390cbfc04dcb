#pragma once
// The session window's part in sending files: files and folders dropped onto it go to the
// host, and over the remote view sit the transfer panel and the notice of received items.
#include <QMimeData>
#include <functional>

#include "app/ui/app_context.h"

namespace brindle::app {

class ReceivedNoticeView;
class TransferPanel;

class SessionFiles {
public:
    // `window` owns the views; `placed` lays the window out again when they come or go.
    SessionFiles(AppContext& ctx, QWidget* window, std::function<void()> placed);

    // Over the remote view, `view` in the window's coordinates.
    void place(const Rect& view);
    // A drag that carries local files, while files can go to the host.
    bool accepts(const QMimeData* data) const;
    // Sends the local files and folders among `data`; false when there were none.
    bool drop(const QMimeData* data);

    TransferPanel* panel() const { return panel_; }
    ReceivedNoticeView* notice() const { return notice_; }

private:
    AppContext& ctx_;
    QWidget* window_;
    TransferPanel* panel_;
    ReceivedNoticeView* notice_;
};

}  // namespace brindle::app
