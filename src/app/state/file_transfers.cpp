#include "app/state/file_transfers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace brindle::app {

TransferUpdate transferUpdate(const engine::TransferEvent& e) {
    using S = TransferUpdate::State;
    TransferUpdate u;
    u.id = e.transfer;
    u.incoming = e.incoming;
    switch (e.state) {
        case engine::TransferState::running: u.state = S::running; break;
        case engine::TransferState::done: u.state = S::done; break;
        case engine::TransferState::failed: u.state = S::failed; break;
        case engine::TransferState::cancelled: u.state = S::cancelled; break;
        case engine::TransferState::refused: u.state = S::refused; break;
    }
    u.peerName = e.peerName;
    u.name = e.name;
    u.bytesDone = e.bytesDone;
    u.bytesTotal = e.bytesTotal;
    u.filesDone = static_cast<std::uint32_t>(e.filesDone);
    u.filesTotal = static_cast<std::uint32_t>(e.filesTotal);
    u.bytesPerSecond = e.bytesPerSecond;
    u.secondsLeft = e.secondsLeft;
    const std::u8string saved = e.savedTo.u8string();
    u.savedTo.assign(saved.begin(), saved.end());
    u.text = e.text;
    return u;
}

namespace {

using State = TransferUpdate::State;

bool finished(State s) { return s != State::running; }

std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string formatBytes(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    static constexpr std::array<const char*, 5> units{"KB", "MB", "GB", "TB", "PB"};
    double v = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // 999.96 KB would print as "1000.0 KB": the next unit says it better.
    while (v >= 999.95 && unit + 1 < units.size()) {
        v /= 1000.0;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[unit]);
    return buf;
}

std::string formatDuration(double seconds) {
    const long long s = std::max(1LL, std::llround(std::ceil(std::max(0.0, seconds))));
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) {
        const long long rest = s % 60;
        return std::to_string(s / 60) + " min" + (rest ? " " + std::to_string(rest) + " s" : std::string());
    }
    const long long minutes = (s % 3600) / 60;
    return std::to_string(s / 3600) + " h" + (minutes ? " " + std::to_string(minutes) + " min" : std::string());
}

std::string transferLine(const TransferUpdate& t) {
    switch (t.state) {
        case State::running: {
            std::string line = formatBytes(t.bytesDone);
            if (t.bytesTotal > 0) line += " of " + formatBytes(t.bytesTotal);
            if (t.bytesPerSecond > 0)
                line += " · " + formatBytes(static_cast<std::uint64_t>(std::llround(t.bytesPerSecond))) + "/s";
            if (t.secondsLeft) line += " · " + formatDuration(*t.secondsLeft) + " left";
            return line;
        }
        case State::done: {
            const std::uint64_t files = std::max<std::uint64_t>(1, std::max(t.filesTotal, t.filesDone));
            const std::uint64_t bytes = std::max(t.bytesTotal, t.bytesDone);
            return std::string(t.incoming ? "Received " : "Sent ") + plural(files, "file", "files") + " (" +
                   formatBytes(bytes) + ")";
        }
        case State::failed:
            return t.text.empty() ? "The transfer failed" : t.text;
        case State::cancelled:
            return t.text.empty() ? "Cancelled" : t.text;
        case State::refused:
            return t.text.empty() ? "Refused" : t.text;
    }
    return t.text;
}

std::string transferTitle(const TransferUpdate& t) {
    if (t.peerName.empty()) return t.name;
    return t.name + (t.incoming ? " from " : " to ") + t.peerName;
}

std::string containingFolder(const std::string& path) {
    if (path.empty()) return {};
    return std::filesystem::path(path).parent_path().string();
}

void FileTransfers::apply(const TransferUpdate& update) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.update.id == update.id; });
    // A finished transfer's last word stands: a late progress report must not bring it back.
    if (it != entries_.end() && it->finishedSeq != 0) return;
    if (it == entries_.end()) {
        entries_.push_back({update, 0});
        it = entries_.end() - 1;
    } else {
        it->update = update;
    }
    std::optional<ReceivedNotice> notice;
    if (finished(update.state)) {
        it->finishedSeq = ++finishSeq_;
        if (update.incoming && update.state == State::done) {
            const std::uint64_t bytes = std::max(update.bytesTotal, update.bytesDone);
            std::string text = "Received \"" + update.name + "\"";
            if (!update.peerName.empty()) text += " from " + update.peerName;
            text += " (" + formatBytes(bytes) + ")";
            notice = ReceivedNotice{update.id, std::move(text), containingFolder(update.savedTo)};
        }
        trimFinished();
    }
    tell(notice);
}

void FileTransfers::trimFinished() {
    std::vector<std::uint64_t> seqs;
    for (const Entry& e : entries_)
        if (e.finishedSeq != 0) seqs.push_back(e.finishedSeq);
    if (seqs.size() <= kRecentKept) return;
    std::sort(seqs.begin(), seqs.end());
    const std::uint64_t oldestKept = seqs[seqs.size() - kRecentKept];
    std::erase_if(entries_, [&](const Entry& e) { return e.finishedSeq != 0 && e.finishedSeq < oldestKept; });
}

std::vector<TransferRow> FileTransfers::rows() const {
    std::vector<const Entry*> running, done;
    for (const Entry& e : entries_) (e.finishedSeq == 0 ? running : done).push_back(&e);
    std::sort(done.begin(), done.end(), [](const Entry* a, const Entry* b) { return a->finishedSeq > b->finishedSeq; });
    std::vector<TransferRow> out;
    for (const auto* list : {&running, &done}) {
        for (const Entry* e : *list) {
            const TransferUpdate& t = e->update;
            TransferRow row;
            row.id = t.id;
            row.title = transferTitle(t);
            row.line = transferLine(t);
            row.running = t.state == State::running;
            row.failed = t.state == State::failed || t.state == State::refused;
            if (t.state == State::done)
                row.permille = 1000;
            else if (t.bytesTotal > 0)
                row.permille = static_cast<int>(std::min<std::uint64_t>(t.bytesDone, t.bytesTotal) * 1000 / t.bytesTotal);
            out.push_back(std::move(row));
        }
    }
    return out;
}

bool FileTransfers::anyRunning() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.finishedSeq == 0; });
}

void FileTransfers::clearFinished() {
    const std::size_t before = entries_.size();
    std::erase_if(entries_, [](const Entry& e) { return e.finishedSeq != 0; });
    if (entries_.size() != before) tell(std::nullopt);
}

const TransferUpdate* FileTransfers::find(std::uint64_t id) const {
    for (const Entry& e : entries_)
        if (e.update.id == id) return &e.update;
    return nullptr;
}

int FileTransfers::listen(Listener listener) {
    const int token = nextToken_++;
    listeners_.emplace_back(token, std::move(listener));
    return token;
}

void FileTransfers::unlisten(int token) {
    std::erase_if(listeners_, [token](const auto& l) { return l.first == token; });
}

void FileTransfers::tell(const std::optional<ReceivedNotice>& notice) {
    // A listener may stop listening while told.
    const auto listeners = listeners_;
    for (const auto& [token, listener] : listeners)
        if (listener) listener(notice);
}

TransferPanelLayout layoutTransferPanel(const Rect& area, std::size_t rows, Scale s) {
    TransferPanelLayout l;
    const int margin = s(16), pad = s(14), headingH = s(36), rowH = s(62);
    const int width = std::min(s(kTransferCardWidth), std::max(0, rectWidth(area) - 2 * margin));
    const int room = std::max(0, rectHeight(area) - 2 * margin - headingH - pad);
    const std::size_t fit = std::min<std::size_t>(rows, static_cast<std::size_t>(room / rowH));
    const int height = headingH + static_cast<int>(fit) * rowH + pad;
    const int right = area.right - margin, bottom = area.bottom - margin;
    l.panel = makeRect(right - width, bottom - height, right, bottom);
    l.heading = makeRect(pad, s(8), width - pad - s(64), headingH);
    l.clear = makeRect(width - pad - s(60), s(8), width - pad, s(8) + s(24));
    for (std::size_t i = 0; i < fit; ++i) {
        const int top = headingH + static_cast<int>(i) * rowH;
        TransferRowLayout r;
        r.cancel = makeRect(width - pad - s(72), top + s(6), width - pad, top + s(6) + s(28));
        r.title = makeRect(pad, top + s(4), r.cancel.left - s(10), top + s(4) + s(18));
        r.line = makeRect(pad, top + s(24), r.cancel.left - s(10), top + s(24) + s(18));
        r.bar = makeRect(pad, top + s(48), width - pad, top + s(48) + s(5));
        l.rows.push_back(r);
    }
    return l;
}

NoticeLayout layoutReceivedNotice(const Rect& area, const Rect& below, Scale s) {
    NoticeLayout l;
    const int margin = s(16), height = s(56);
    const int width = std::min(s(kTransferCardWidth), std::max(0, rectWidth(area) - 2 * margin));
    const int right = area.right - margin;
    const int bottom = isEmpty(below) ? area.bottom - margin : below.top - s(10);
    l.card = makeRect(right - width, bottom - height, right, bottom);
    const int buttonH = s(30), top = (height - buttonH) / 2;
    l.close = makeRect(width - s(10) - s(28), (height - s(28)) / 2, width - s(10), (height + s(28)) / 2);
    l.open = makeRect(l.close.left - s(8) - s(110), top, l.close.left - s(8), top + buttonH);
    l.text = makeRect(s(16), 0, l.open.left - s(10), height);
    return l;
}

}  // namespace brindle::app
