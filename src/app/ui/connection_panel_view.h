#pragma once
// The connection panel over the remote view: the session's frames per second, picture size and
// quality, bytes each way, round trip, route and protocol, read from the engine each second
// (the bridge's sessionStats) while it is open.
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/state/connection_panel.h"
#include "app/ui/app_context.h"

namespace brindle::app {

class ConnectionPanelView : public QWidget {
public:
    // Where the figures come from; the engine's SessionStats() unless a test says otherwise.
    using StatsSource = std::function<std::optional<engine::SessionStats>()>;

    ConnectionPanelView(AppContext& ctx, QWidget* parent);
    void setStatsSource(StatsSource source) { source_ = std::move(source); }

    // Shown and read at once, then at each new sample; closed, it reads nothing.
    void setOpen(bool open);
    bool isOpen() const { return open_; }
    // Reads the figures now.
    void refresh();
    const std::vector<PanelRow>& rows() const { return rows_; }
    // Its place over `view` (in the parent's coordinates).
    void place(const Rect& view);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppContext& ctx_;
    StatsSource source_;
    std::vector<PanelRow> rows_;
    bool open_ = false;
};

}  // namespace brindle::app
