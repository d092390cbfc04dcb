#include "core/engine/session_files.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>

#include "core/crypto/crypto.h"
#include "core/files/chunk_reader.h"
#include "core/files/outgoing.h"
#include "core/files/safe_name.h"
#include "core/protocol/file_payload.h"

namespace brindle::engine {

namespace fs = std::filesystem;
using protocol::MessageType;
using protocol::WireMessage;

namespace {

WireMessage fileMessage(MessageType type, std::int64_t transfer) {
    WireMessage m = protocol::messageOfType(type);
    m.Transfer = transfer;
    return m;
}

WireMessage verdict(MessageType type, std::int64_t transfer, const std::string& error) {
    WireMessage m = fileMessage(type, transfer);
    m.OK = error.empty();
    m.Error = error;
    return m;
}

std::string inQuotes(const std::string& name) { return "\"" + files::displayName(name) + "\""; }

std::string filesAndSize(std::uint64_t files, std::uint64_t bytes) {
    return std::to_string(files) + (files == 1 ? " file, " : " files, ") + files::humanSize(bytes);
}

// Rate and time left from what moved since the start.
void addRate(TransferEvent& e, Clock::time_point started) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (seconds <= 0) return;
    e.bytesPerSecond = static_cast<double>(e.bytesDone) / seconds;
    if (e.bytesPerSecond > 0 && e.bytesTotal >= e.bytesDone)
        e.secondsLeft = static_cast<double>(e.bytesTotal - e.bytesDone) / e.bytesPerSecond;
}

std::string progressText(const TransferEvent& e) {
    const int percent = e.bytesTotal ? static_cast<int>(100.0 * static_cast<double>(e.bytesDone) /
                                                        static_cast<double>(e.bytesTotal))
                                     : 100;
    std::string text = std::string(e.incoming ? "Receiving " : "Sending ") + inQuotes(e.name) + ": " +
                       std::to_string(percent) + "% (" + files::humanSize(static_cast<std::uint64_t>(e.bytesPerSecond)) +
                       "/s";
    if (e.secondsLeft) text += ", " + std::to_string(static_cast<long long>(*e.secondsLeft + 0.5)) + " s left";
    return text + ")";
}

}  // namespace

struct FilesLink::Outgoing {
    std::uint64_t id = 0;
    std::int64_t wire = 0;
    files::OutgoingItems items;
    Clock::time_point started = Clock::now();
    Clock::time_point lastProgress{};
    std::uint64_t bytesDone = 0, filesDone = 0;  // the sender thread's own
    OneSlot changed;  // raised when an answer, a verdict or a cancel arrived (those under the link's mu_)
    std::optional<std::string> answer;   // "" accepted, else the refusal
    std::optional<std::string> verdict;  // "" all saved, else the receiver's error
    std::optional<std::string> cancelled;
    bool cancelledHere = false;
};

struct FilesLink::Incoming {
    std::uint64_t id = 0;
    std::int64_t wire = 0;
    std::string name;
    std::uint64_t bytesTotal = 0, filesTotal = 0;
    Clock::time_point started = Clock::now();
    Clock::time_point lastProgress{};
    // The transfer's own thread writes while a cancel here may abort: both under `mu`.
    std::mutex mu;
    bool dropped = false;
    std::unique_ptr<files::IncomingTransfer> receiver;
    std::filesystem::path firstSaved;  // the first top-level file saved, for the end's news
    // What the session read for it, waiting for that thread; the session's reading waits when
    // it is full, so the link slows down rather than memory filling up.
    std::mutex queueMu;
    std::condition_variable queued, room;
    std::deque<WireMessage> queue;
    bool stopped = false;  // under queueMu: the thread ends, nothing more is queued
};

namespace {
constexpr std::size_t kIncomingQueue = 32;
}  // namespace

FilesLink::FilesLink(FileTransfers& owner, FileSide side, std::shared_ptr<transport::FramedConn> conn,
                     std::string peerID, std::string peerName)
    : owner_(owner), side_(side), conn_(std::move(conn)), peerID_(std::move(peerID)), peerName_(std::move(peerName)),
      nextWire_(side == FileSide::toHost ? 1 : 2) {}

FilesLink::~FilesLink() = default;

// --- events ---------------------------------------------------------------------------------

TransferEvent FilesLink::eventOf(const Outgoing& out, TransferState state) const {
    TransferEvent e;
    e.transfer = out.id;
    e.incoming = false;
    e.state = state;
    e.peerID = peerID_;
    e.peerName = peerName_;
    e.name = out.items.displayName;
    e.bytesDone = out.bytesDone;
    e.bytesTotal = out.items.totalBytes;
    e.filesDone = out.filesDone;
    e.filesTotal = out.items.fileCount;
    addRate(e, out.started);
    return e;
}

TransferEvent FilesLink::eventOf(const Incoming& in, TransferState state) const {
    TransferEvent e;
    e.transfer = in.id;
    e.incoming = true;
    e.state = state;
    e.peerID = peerID_;
    e.peerName = peerName_;
    e.name = in.name;
    e.bytesTotal = in.bytesTotal;
    e.filesTotal = in.filesTotal;
    if (in.receiver) {
        e.bytesDone = in.receiver->bytesDone();
        e.filesDone = in.receiver->filesDone();
    }
    addRate(e, in.started);
    return e;
}

void FilesLink::progress(Outgoing& out, bool force) {
    const auto now = Clock::now();
    if (!force && now - out.lastProgress < kProgressInterval) return;
    out.lastProgress = now;
    TransferEvent e = eventOf(out, TransferState::running);
    e.text = progressText(e);
    owner_.report(std::move(e));
}

void FilesLink::tellPeer(const WireMessage& m) { (void)conn_->send(m, kFileControlWait); }

// --- sending --------------------------------------------------------------------------------

std::size_t chunkBytes(double pathRate) {
    if (pathRate <= 0) return kFileChunkBytes;
    const double fits = pathRate * std::chrono::duration<double>(kChunkWait).count();
    const auto pieces = static_cast<std::size_t>(fits) / kSmallFileChunkBytes;
    return std::clamp(pieces * kSmallFileChunkBytes, kSmallFileChunkBytes, kFileChunkBytes);
}

Result<std::uint64_t> FilesLink::start(std::vector<fs::path> paths) {
    auto items = files::collectOutgoing(paths);
    if (!items) return fail(items.error());
    auto out = std::make_shared<Outgoing>();
    out->items = std::move(*items);
    {
        std::lock_guard lk(mu_);
        if (ended_.isSet()) return fail("The session ended");
        if (outgoing_.size() >= kMaxTransfersEachWay)
            return fail("Too many transfers at once: wait for one to finish");
        out->id = owner_.newID();
        out->wire = nextWire_;
        nextWire_ += 2;
        outgoing_[out->wire] = out;
    }
    for (const auto& skipped : out->items.skipped) {
        TransferEvent e = eventOf(*out, TransferState::running);
        e.file = skipped.substr(0, skipped.find(':'));
        e.error = skipped;
        e.text = "Not sent: " + skipped;
        owner_.report(std::move(e));
    }
    owner_.tasks_.spawn([self = shared_from_this(), out] { self->runSender(out); });
    return out->id;
}

void FilesLink::runSender(const std::shared_ptr<Outgoing>& out) {
    const std::string what = inQuotes(out->items.displayName);
    auto finish = [&](TransferState state, const std::string& text, const std::string& error) {
        {
            std::lock_guard lk(mu_);
            outgoing_.erase(out->wire);
        }
        TransferEvent e = eventOf(*out, state);
        e.error = error;
        e.text = text;
        owner_.report(std::move(e));
    };
    // Why the transfer stopped early, once something said so; nothing while it may go on.
    auto stopped = [&]() -> std::optional<std::pair<TransferState, std::string>> {
        std::lock_guard lk(mu_);
        if (out->cancelled) {
            if (out->cancelledHere) return std::pair{TransferState::cancelled, *out->cancelled};
            return std::pair{TransferState::cancelled, "cancelled by " + peerName_ + ": " + *out->cancelled};
        }
        if (out->verdict && !out->verdict->empty()) return std::pair{TransferState::failed, *out->verdict};
        if (ended_.isSet()) return std::pair{TransferState::cancelled, "the session ended"};
        return std::nullopt;
    };
    auto endEarly = [&](std::pair<TransferState, std::string> why) {
        const bool here = why.first == TransferState::cancelled && [&] {
            std::lock_guard lk(mu_);
            return out->cancelledHere;
        }();
        if (here && !ended_.isSet()) tellPeer(verdict(MessageType::fileCancel, out->wire, why.second));
        finish(why.first,
               "Sending " + what +
                   (here ? std::string(" cancelled")
                         : (why.first == TransferState::cancelled ? " cancelled: " : " failed: ") + why.second),
               why.second);
    };

    WireMessage offer = fileMessage(MessageType::fileOffer, out->wire);
    offer.Count = static_cast<std::int64_t>(out->items.entries.size());
    offer.Size = static_cast<std::int64_t>(out->items.totalBytes);
    offer.Name = out->items.displayName;
    if (auto st = conn_->send(offer, kFileControlWait); !st) {
        finish(TransferState::failed, "Sending " + what + " failed: " + st.error().message(), st.error().message());
        return;
    }
    {
        TransferEvent e = eventOf(*out, TransferState::running);
        e.text = "Sending " + what + " (" + filesAndSize(out->items.fileCount, out->items.totalBytes) + ") to " + peerName_;
        owner_.report(std::move(e));
    }
    // Waits for the peer's word: true once `heard` holds, false at the deadline or when the
    // link stops (`stopped()` then says why).
    const auto await = [&](auto heard, Clock::time_point by) {
        for (;;) {
            if (stopped()) return false;
            {
                std::lock_guard lk(mu_);
                if (heard()) return true;
            }
            if (waitAny({&out->changed, &ended_}, by) < 0) return false;
        }
    };
    if (!await([&] { return out->answer.has_value(); }, Clock::now() + kFileAnswerWait)) {
        if (auto why = stopped()) return endEarly(*why);
        tellPeer(verdict(MessageType::fileCancel, out->wire, "no answer in time"));
        finish(TransferState::failed, "Sending " + what + " failed: " + peerName_ + " did not answer",
               peerName_ + " did not answer");
        return;
    }
    std::string refusal;
    {
        std::lock_guard lk(mu_);
        refusal = *out->answer;
    }
    if (!refusal.empty()) {
        finish(TransferState::refused, peerName_ + " refused " + what + ": " + refusal, refusal);
        return;
    }
    out->started = Clock::now();
    if (auto st = sendEntries(*out); !st) {
        if (auto why = stopped()) return endEarly(*why);
        // The connection went before the session's end reached this link.
        if (conn_->err()) return endEarly({TransferState::cancelled, "the session ended"});
        // A file that could not be read here: the receiver drops what it has.
        tellPeer(verdict(MessageType::fileCancel, out->wire, st.error().message()));
        finish(TransferState::failed, "Sending " + what + " failed: " + st.error().message(), st.error().message());
        return;
    }
    progress(*out, true);
    if (!await([&] { return out->verdict.has_value(); }, Clock::now() + kFileDoneWait)) {
        if (auto why = stopped()) return endEarly(*why);
        finish(TransferState::failed, "Sending " + what + " failed: " + peerName_ + " did not confirm it",
               peerName_ + " did not confirm it");
        return;
    }
    finish(TransferState::done,
           "Sent " + what + " (" + filesAndSize(out->items.fileCount, out->items.totalBytes) + ") to " + peerName_, "");
}

Status FilesLink::sendEntries(Outgoing& out) {
    const auto index32 = [](std::size_t i) { return static_cast<std::uint32_t>(i); };
    for (std::size_t i = 0; i < out.items.entries.size(); ++i) {
        const auto& entry = out.items.entries[i];
        WireMessage m = fileMessage(MessageType::fileEntry, out.wire);
        m.Index = static_cast<std::int64_t>(i);
        m.Path = entry.path;
        m.Size = static_cast<std::int64_t>(entry.size);
        m.Folder = entry.folder;
        const std::string json = protocol::encodeWireMessage(m);
        if (auto st = conn_->sendBulk(Bytes(json.begin(), json.end()), Clock::now() + kBulkPieceWait); !st) return st;
        if (entry.folder) continue;
        // Read ahead on a thread of its own; this one hashes and queues, the connection's writer
        // encrypts and writes.
        constexpr std::size_t kRoom = transport::kBulkPrefixRoom + protocol::kFilePayloadHeaderSize;
        files::ChunkReader reader(entry.source, files::displayName(entry.path), entry.size, kRoom,
                                  [this] { return chunkBytes(conn_->pathRate()); });
        crypto::Sha256Stream hash;
        for (std::uint64_t sent = 0; sent < entry.size;) {
            if (interrupted(out)) return fail("stopped");
            auto piece = reader.next();
            if (!piece) return fail(piece.error());
            hash.update(ByteView(piece->buffer).subspan(kRoom));
            protocol::putFileChunkHeader(piece->buffer.data() + transport::kBulkPrefixRoom,
                                         static_cast<std::uint64_t>(out.wire), index32(i), piece->offset);
            if (auto st = conn_->sendBulkFramed(std::move(piece->buffer), Clock::now() + kBulkPieceWait); !st) return st;
            sent += piece->size;
            out.bytesDone += piece->size;
            progress(out, false);
        }
        WireMessage endMsg = fileMessage(MessageType::fileEnd, out.wire);
        endMsg.Index = static_cast<std::int64_t>(i);
        endMsg.Sha256 = files::lowerHex(hash.finish());
        const std::string endJson = protocol::encodeWireMessage(endMsg);
        if (auto st = conn_->sendBulk(Bytes(endJson.begin(), endJson.end()), Clock::now() + kBulkPieceWait); !st)
            return st;
        ++out.filesDone;
        TransferEvent e = eventOf(out, TransferState::running);
        e.file = entry.path;
        e.text = "Sent file " + inQuotes(entry.path) + " (" + files::humanSize(entry.size) + ")";
        owner_.report(std::move(e));
    }
    return ok();
}

bool FilesLink::interrupted(Outgoing& out) {
    std::lock_guard lk(mu_);
    return out.cancelled || (out.verdict && !out.verdict->empty()) || ended_.isSet();
}

void FilesLink::onOutgoingAnswer(const WireMessage& m) {
    std::lock_guard lk(mu_);
    auto it = outgoing_.find(m.Transfer);
    if (it == outgoing_.end()) return;  // one that ended here already
    Outgoing& out = *it->second;
    if (m.Type == MessageType::fileAnswer && !out.answer)
        out.answer = m.OK ? std::string() : (m.Error.empty() ? std::string("refused") : files::displayName(m.Error));
    if (m.Type == MessageType::fileDone && !out.verdict)
        out.verdict = m.OK ? std::string() : (m.Error.empty() ? std::string("failed") : files::displayName(m.Error));
    if (m.Type == MessageType::fileCancel && !out.cancelled)
        out.cancelled = m.Error.empty() ? std::string("cancelled") : files::displayName(m.Error);
    out.changed.raise();
}

// --- receiving ------------------------------------------------------------------------------

void FilesLink::onMessage(WireMessage m) {
    // The controller numbers its transfers odd, the host even: the number tells whose it is.
    const bool peersNumber = (m.Transfer % 2 == 1) == (side_ == FileSide::toController);
    if (m.Transfer <= 0) return;
    if (m.Type == MessageType::fileOffer) {
        if (peersNumber) onOffer(m);
        return;
    }
    if (!peersNumber) {
        if (m.Type == MessageType::fileAnswer || m.Type == MessageType::fileDone || m.Type == MessageType::fileCancel)
            onOutgoingAnswer(m);
        return;
    }
    onIncomingMessage(std::move(m));
}

void FilesLink::onOffer(const WireMessage& m) {
    const FileSettings settings = owner_.settings();
    auto in = std::make_shared<Incoming>();
    in->wire = m.Transfer;
    in->name = files::displayName(m.Name.empty() ? std::string("files") : m.Name);
    in->bytesTotal = m.Size > 0 ? static_cast<std::uint64_t>(m.Size) : 0;
    in->filesTotal = m.Count > 0 ? static_cast<std::uint64_t>(m.Count) : 0;
    std::optional<std::string> refusal;
    bool flood = false;
    {
        std::lock_guard lk(mu_);
        if (incoming_.contains(m.Transfer)) {
            refusal = "Refused a transfer number already in use";
        } else if (incoming_.size() >= kMaxTransfersEachWay) {
            refusal = "Too many transfers at once";
            flood = true;
        }
    }
    if (!refusal && settings.refuse) refusal = "Files refused by the user of " + std::string("this PC");
    if (!refusal && settings.receiveDir.empty()) refusal = "This PC takes no files";
    if (!refusal) refusal = files::offerRefusal(settings.receiveDir, m.Count, m.Size, settings.limits);
    if (refusal) {
        tellPeer(verdict(MessageType::fileAnswer, m.Transfer, *refusal));
        // A flood of offers is answered, not told: it would bury the user's news.
        if (flood) return;
        TransferEvent e = eventOf(*in, TransferState::refused);
        e.transfer = owner_.newID();
        e.error = *refusal;
        e.text = "Refused " + inQuotes(in->name) + " from " + peerName_ + ": " + *refusal;
        owner_.report(std::move(e));
        return;
    }
    in->id = owner_.newID();
    in->receiver = std::make_unique<files::IncomingTransfer>(settings.receiveDir, in->id, m.Count, m.Size,
                                                             settings.ops ? settings.ops : files::portableFileOps());
    {
        std::lock_guard lk(mu_);
        incoming_[m.Transfer] = in;
    }
    owner_.tasks_.spawn([self = shared_from_this(), in] { self->runReceiver(in); });
    tellPeer(verdict(MessageType::fileAnswer, m.Transfer, ""));
    TransferEvent e = eventOf(*in, TransferState::running);
    e.text = "Receiving " + inQuotes(in->name) + " (" + files::humanSize(in->bytesTotal) + ") from " + peerName_;
    owner_.report(std::move(e));
}

void FilesLink::onIncomingMessage(WireMessage m) {
    std::shared_ptr<Incoming> in;
    {
        std::lock_guard lk(mu_);
        auto it = incoming_.find(m.Transfer);
        // What still arrives for a transfer that ended here is dropped.
        if (it == incoming_.end()) return;
        in = it->second;
    }
    if (m.Type == MessageType::fileCancel) {
        const std::string why = m.Error.empty() ? std::string("cancelled") : files::displayName(m.Error);
        dropIncoming(m.Transfer, TransferState::cancelled, "cancelled by " + peerName_ + ": " + why, std::nullopt);
        return;
    }
    if (m.Type != MessageType::fileEntry && m.Type != MessageType::fileData && m.Type != MessageType::fileEnd)
        return;  // answers belong to the other direction
    std::unique_lock lk(in->queueMu);
    in->room.wait(lk, [&] { return in->stopped || in->queue.size() < kIncomingQueue; });
    if (in->stopped) return;
    in->queue.push_back(std::move(m));
    in->queued.notify_one();
}

void FilesLink::runReceiver(const std::shared_ptr<Incoming>& in) {
    for (;;) {
        WireMessage m;
        {
            std::unique_lock lk(in->queueMu);
            in->queued.wait(lk, [&] { return in->stopped || !in->queue.empty(); });
            if (in->stopped) return;
            m = std::move(in->queue.front());
            in->queue.pop_front();
            in->room.notify_one();
        }
        applyIncoming(in, std::move(m));
    }
}

void FilesLink::stopReceiver(Incoming& in) {
    std::lock_guard lk(in.queueMu);
    in.stopped = true;
    in.queue.clear();
    in.queued.notify_all();
    in.room.notify_all();
}

void FilesLink::applyIncoming(const std::shared_ptr<Incoming>& in, WireMessage m) {
    std::unique_lock held(in->mu);
    if (in->dropped) return;
    auto& rx = *in->receiver;
    Status st = ok();
    std::optional<files::SavedItem> saved;
    switch (m.Type) {
    case MessageType::fileEntry:
        st = rx.entry(m.Index, m.Path, m.Size, m.Folder);
        break;
    case MessageType::fileData:
        st = rx.data(m.Index, m.Offset, std::make_shared<const Bytes>(std::move(m.Frame)));
        break;
    case MessageType::fileEnd: {
        auto r = rx.end(m.Index, m.Sha256);
        if (r) saved = std::move(*r);
        else st = fail(r.error());
        break;
    }
    default:
        return;
    }
    if (!st) {
        held.unlock();
        const std::string error = st.error().message();
        dropIncoming(m.Transfer, TransferState::failed, error, verdict(MessageType::fileDone, m.Transfer, error));
        return;
    }
    // Told after the lock is let go: a listener may cancel from inside the report.
    std::vector<TransferEvent> news;
    if (saved) {
        TransferEvent e = eventOf(*in, TransferState::running);
        e.file = saved->path;
        e.savedTo = saved->savedTo;
        if (in->firstSaved.empty() && saved->path.find('/') == std::string::npos) in->firstSaved = saved->savedTo;
        e.text = "Received file " + inQuotes(saved->path) + " (" + files::humanSize(saved->size) + ")";
        news.push_back(std::move(e));
    }
    const bool complete = rx.complete();
    std::optional<std::string> broken;
    if (complete) {
        auto tops = rx.finish();
        if (tops) {
            in->dropped = true;
            stopReceiver(*in);
            TransferEvent e = eventOf(*in, TransferState::done);
            // A folder lands at finish, a top-level file at its end.
            e.savedTo = !tops->empty() ? tops->front().savedTo : in->firstSaved;
            e.text = "Received " + inQuotes(in->name) + " (" + filesAndSize(rx.filesDone(), rx.bytesDone()) + ") from " +
                     peerName_;
            news.push_back(std::move(e));
        } else {
            broken = tops.error().message();
        }
    } else if (m.Type == MessageType::fileData && Clock::now() - in->lastProgress >= kProgressInterval) {
        in->lastProgress = Clock::now();
        TransferEvent e = eventOf(*in, TransferState::running);
        e.text = progressText(e);
        news.push_back(std::move(e));
    }
    held.unlock();
    if (broken) {
        for (auto& e : news) owner_.report(std::move(e));
        dropIncoming(m.Transfer, TransferState::failed, *broken, verdict(MessageType::fileDone, m.Transfer, *broken));
        return;
    }
    if (complete) {
        {
            std::lock_guard lk(mu_);
            incoming_.erase(m.Transfer);
        }
        tellPeer(verdict(MessageType::fileDone, m.Transfer, ""));
    }
    for (auto& e : news) owner_.report(std::move(e));
}

void FilesLink::dropIncoming(std::int64_t wireID, TransferState state, const std::string& error,
                             std::optional<WireMessage> answer) {
    std::shared_ptr<Incoming> in;
    {
        std::lock_guard lk(mu_);
        auto it = incoming_.find(wireID);
        if (it == incoming_.end()) return;
        in = it->second;
        incoming_.erase(it);
    }
    stopReceiver(*in);
    TransferEvent e;
    {
        std::lock_guard held(in->mu);
        e = eventOf(*in, state);
        in->dropped = true;
        in->receiver->abort();
    }
    if (answer) tellPeer(*answer);
    e.error = error;
    e.text = "Receiving " + inQuotes(in->name) + (state == TransferState::cancelled ? " cancelled: " : " failed: ") + error;
    owner_.report(std::move(e));
}

// --- cancelling -----------------------------------------------------------------------------

bool FilesLink::cancel(std::uint64_t localID, const std::string& why) {
    std::optional<std::int64_t> incomingWire;
    {
        std::lock_guard lk(mu_);
        for (auto& [wire, out] : outgoing_) {
            if (out->id != localID) continue;
            if (!out->cancelled) {
                out->cancelled = why;
                out->cancelledHere = true;
            }
            out->changed.raise();
            return true;
        }
        for (auto& [wire, in] : incoming_)
            if (in->id == localID) incomingWire = wire;
    }
    if (!incomingWire) return false;
    // The receive thread may be writing this transfer: it finds it gone at its next message.
    dropIncoming(*incomingWire, TransferState::cancelled, why, verdict(MessageType::fileCancel, *incomingWire, why));
    return true;
}

void FilesLink::end() {
    ended_.set();
    std::vector<std::int64_t> wires;
    {
        std::lock_guard lk(mu_);
        for (auto& [wire, _] : incoming_) wires.push_back(wire);
    }
    for (auto wire : wires) dropIncoming(wire, TransferState::cancelled, "the session ended", std::nullopt);
}

// --- the engine's transfers -------------------------------------------------------------------

FileTransfers::FileTransfers(const Reporter& reporter, TaskGroup& tasks, FileSettings settings)
    : reporter_(reporter), tasks_(tasks), settings_(std::move(settings)) {}

std::shared_ptr<FilesLink> FileTransfers::attach(FileSide side, const std::shared_ptr<transport::FramedConn>& conn,
                                                 const protocol::SessionProtocol& protocol, std::string peerID,
                                                 std::string peerName) {
    if (!protocol.has(protocol::Feature::files)) return nullptr;
    auto link = std::make_shared<FilesLink>(*this, side, conn, std::move(peerID), std::move(peerName));
    std::lock_guard lk(mu_);
    (side == FileSide::toHost ? toHost_ : toController_) = link;
    return link;
}

void FileTransfers::detach(const std::shared_ptr<FilesLink>& link) {
    if (!link) return;
    {
        std::lock_guard lk(mu_);
        auto& current = link->side_ == FileSide::toHost ? toHost_ : toController_;
        if (current == link) current.reset();
    }
    link->end();
}

Result<std::uint64_t> FileTransfers::send(FileSide side, std::vector<fs::path> paths) {
    std::shared_ptr<FilesLink> link;
    {
        std::lock_guard lk(mu_);
        link = side == FileSide::toHost ? toHost_ : toController_;
    }
    if (!link) return fail(side == FileSide::toHost ? "No session to a PC that takes files"
                                                    : "No controller that takes files is connected");
    return link->start(std::move(paths));
}

bool FileTransfers::canSend(FileSide side) const {
    std::lock_guard lk(mu_);
    return (side == FileSide::toHost ? toHost_ : toController_) != nullptr;
}

bool FileTransfers::cancel(std::uint64_t transfer) {
    std::shared_ptr<FilesLink> links[2];
    {
        std::lock_guard lk(mu_);
        links[0] = toHost_;
        links[1] = toController_;
    }
    for (auto& link : links)
        if (link && link->cancel(transfer, "Cancelled")) return true;
    return false;
}

FileSettings FileTransfers::settings() const {
    std::lock_guard lk(mu_);
    return settings_;
}

void FileTransfers::setSettings(FileSettings settings) {
    std::lock_guard lk(mu_);
    settings_ = std::move(settings);
}

}  // namespace brindle::engine
