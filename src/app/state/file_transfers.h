#pragma once
// The file transfers of this run as the desktop program shows them: what the engine said of
// each (TransferUpdate, fed on the UI thread through FileTransfers::apply), the panel's rows
// with their progress lines, and the notices that received items bring.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/geometry.h"
#include "app/state/scale.h"
#include "core/engine/events.h"

namespace brindle::app {

struct TransferUpdate {
    std::uint64_t id = 0;
    bool incoming = false;  // the peer sends to this PC
    enum class State { running, done, failed, cancelled, refused } state = State::running;
    std::string peerName;
    std::string name;  // the top item (a file or folder name)
    std::uint64_t bytesDone = 0, bytesTotal = 0;
    std::uint32_t filesDone = 0, filesTotal = 0;
    double bytesPerSecond = 0;  // 0 when not known yet
    std::optional<double> secondsLeft;
    std::string savedTo;  // incoming and done: the received item's path
    std::string text;     // the engine's line for it (errors are in it)
};

// What the UI keeps of the engine's news of a transfer.
TransferUpdate transferUpdate(const engine::TransferEvent& event);

// "850 B", "12.4 MB", "1.0 GB" (powers of 1000, as the connection panel counts).
std::string formatBytes(std::uint64_t bytes);
// "45 s", "3 min 20 s", "2 h 5 min"; under a second is "1 s".
std::string formatDuration(double seconds);
// What a transfer's row says under its title: while running "12.4 MB of 1.0 GB · 85.3 MB/s ·
// 11 s left" (rate and time once known), done "Sent 3 files (4.2 MB)" or "Received …", and
// otherwise the engine's text.
std::string transferLine(const TransferUpdate& t);
// "report.pdf to Laptop", "photos from Laptop".
std::string transferTitle(const TransferUpdate& t);

struct TransferRow {
    std::uint64_t id = 0;
    std::string title, line;
    int permille = 0;          // the bar: 0 … 1000
    bool running = false;      // has a Cancel button
    bool failed = false;       // failed or refused: the line in the danger colour
    friend bool operator==(const TransferRow&, const TransferRow&) = default;
};

// A received item, for the notice with "Open folder".
struct ReceivedNotice {
    std::uint64_t id = 0;
    std::string text;    // "Received "report.pdf" from Laptop"
    std::string folder;  // the folder that holds the item
    friend bool operator==(const ReceivedNotice&, const ReceivedNotice&) = default;
};

class FileTransfers {
public:
    // Finished transfers kept for the panel beyond the running ones.
    static constexpr std::size_t kRecentKept = 5;

    // Takes the engine's word on one transfer; on the UI thread. A new id is added, a known one
    // replaced; what a finished one said is not changed by a late update.
    void apply(const TransferUpdate& update);

    // Running transfers first (oldest first), then the finished ones, newest first.
    std::vector<TransferRow> rows() const;
    bool anyRunning() const;
    // Forgets the finished ones; the panel keeps the running.
    void clearFinished();
    const TransferUpdate* find(std::uint64_t id) const;

    // Called after every change; `notice` is set when an incoming item has just arrived whole.
    using Listener = std::function<void(const std::optional<ReceivedNotice>& notice)>;
    int listen(Listener listener);
    void unlisten(int token);

private:
    void trimFinished();
    void tell(const std::optional<ReceivedNotice>& notice);

    struct Entry {
        TransferUpdate update;
        std::uint64_t finishedSeq = 0;  // when it finished; 0 while running
    };
    std::vector<Entry> entries_;  // in the order first seen
    std::uint64_t finishSeq_ = 0;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextToken_ = 1;
};

// The folder that holds `path` ("" when it has none).
std::string containingFolder(const std::string& path);

// The panel and the notice above it, one width.
inline constexpr int kTransferCardWidth = 420;

struct TransferRowLayout {
    Rect title, line, bar, cancel;
};
struct TransferPanelLayout {
    Rect panel;  // in the parent's coordinates
    Rect heading, clear;
    std::vector<TransferRowLayout> rows;
};
// At the bottom right of `area`, inset by a margin, as tall as its rows (at most the area).
TransferPanelLayout layoutTransferPanel(const Rect& area, std::size_t rows, Scale s);

// The notice card: at the bottom right of `area`, above `below` when that is not empty.
struct NoticeLayout {
    Rect card, text, open, close;
};
NoticeLayout layoutReceivedNotice(const Rect& area, const Rect& below, Scale s);

}  // namespace brindle::app
