#include "core/transport/framed_conn.h"

#include "core/protocol/tile_payload.h"

#include <algorithm>
#include <array>

namespace brindle::transport {

namespace {

// The first buffer a message gets: a bulk piece fits whole, so the common large message is
// read without growing (and copying) its buffer.
constexpr std::size_t kReceiveChunk = kMaxBulkPiece + 64;

Error outgoingTooLong() { return Error("outgoing message exceeds the protocol limit"); }
Error incomingTooLong() { return Error("incoming message exceeds the protocol limit", ErrorCode::malformed); }
Error sendTimedOut() { return Error("timed out sending a message", ErrorCode::timeout); }

std::array<std::uint8_t, 4> lengthPrefix(std::size_t size) {
    const auto n = static_cast<std::uint32_t>(size);
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

}  // namespace

// Spacing alone never takes a part past half its write deadline.
static_assert(LinkPacer::kFloor >= 2.0 * kMinPartRate);

Clock::duration partTimeout(std::size_t size) {
    using namespace std::chrono;
    auto atRate = duration_cast<Clock::duration>(seconds(size / kMinPartRate) +
                                                 nanoseconds((size % kMinPartRate) * 1'000'000'000 / kMinPartRate));
    return std::max<Clock::duration>(kMinPartTimeout, atRate);
}

// One control message and the one answer the writer gives it. The sender may give up waiting,
// so the job is shared with the queue.
struct FramedConn::Job {
    std::string payload;
    Status result;  // written before `done` is set
    OneShot done;
};

FramedConn::FramedConn(std::unique_ptr<net::Stream> stream)
    : stream_(std::move(stream)), pacing_(stream_->unsentBytes().has_value()) {}

std::shared_ptr<FramedConn> FramedConn::create(std::unique_ptr<net::Stream> stream) {
    std::shared_ptr<FramedConn> conn(new FramedConn(std::move(stream)));
    conn->stream_->setNoDelay(true);
    // The thread gets a plain pointer: the destructor joins it, so it never outlives the object.
    conn->writer_ = std::thread([c = conn.get()] { c->writePump(); });
    return conn;
}

FramedConn::~FramedConn() {
    close();
    if (writer_.joinable()) writer_.join();
}

std::optional<Error> FramedConn::err() {
    std::lock_guard lk(errMu_);
    return err_;
}

Error FramedConn::closedError() { return err().value_or(Error::closed()); }

void FramedConn::fail(Error error) {
    {
        std::lock_guard lk(errMu_);
        if (!err_) err_ = std::move(error);
        if (closing_) return;
        closing_ = true;
    }
    // The stream is closed before the signal, so whoever sees closed_ also sees the stream shut.
    stream_->close();
    closed_.set();
    // Senders waiting for queue space check closed_ under controlMu_; taking it here means
    // none can miss the notification.
    { std::lock_guard lk(controlMu_); }
    controlSpace_.notify_all();
    { std::lock_guard lk(bulkMu_); }
    bulkSpace_.notify_all();
}

std::string FramedConn::remoteAddress() const { return stream_->remoteAddress(); }

// --- writing -------------------------------------------------------------------------------

Status FramedConn::writeRaw(ByteView payload, Clock::duration timeout, LinkPacer* pacer) {
    if (payload.empty() || payload.size() > kMaxMessageSize) return brindle::fail(outgoingTooLong());
    stream_->setWriteDeadline(Clock::now() + timeout);
    const auto header = lengthPrefix(payload.size());
    Status written = stream_->write(header);
    if (written) bytesSent_ += header.size();
    if (written) written = writePieces(payload, pacer);
    // Others write on the same stream too (a relay tunnel answers pings): an expired deadline
    // of ours must not fail their writes later.
    stream_->setWriteDeadline(std::nullopt);
    return written;
}

Status FramedConn::writePieces(ByteView bytes, LinkPacer* pacer) {
    if (!pacer) {
        Status written = stream_->write(bytes);
        if (written) bytesSent_ += bytes.size();
        return written;
    }
    Status written = ok();
    for (std::size_t at = 0; written && at < bytes.size();) {
        if (pacer->nextStart() > Clock::now() && waitAny({&closed_}, pacer->nextStart()) == 0) return brindle::fail(closedError());
        const std::size_t piece = std::min(pacer->pieceSize(), bytes.size() - at);
        const auto start = Clock::now();
        written = stream_->write(bytes.subspan(at, piece));
        if (written) bytesSent_ += piece;
        const auto end = Clock::now();
        const auto unsent = stream_->unsentBytes();
        pacer->wrote(piece, start, end,
                     end - start >= LinkPacer::kBlockedWrite && unsent && *unsent >= LinkPacer::kBacklog);
        at += piece;
    }
    return written;
}

Status FramedConn::send(const WireMessage& msg, std::optional<Clock::duration> wait) {
    if (auto e = err()) return brindle::fail(*e);
    auto job = std::make_shared<Job>();
    // A pointer shape or clipboard piece is a binary payload that must not be dropped like a
    // screen part, so it rides the control queue as its bytes.
    if (msg.Type == protocol::MessageType::cursorShape || msg.Type == protocol::MessageType::clipboardData)
        job->payload.assign(msg.Frame.begin(), msg.Frame.end());
    else
        job->payload = protocol::encodeWireMessage(msg);
    // Refused here rather than by the writer, so one oversized message does not end the connection.
    if (job->payload.size() > kMaxMessageSize) return brindle::fail(outgoingTooLong());
    std::optional<Clock::time_point> deadline;
    if (wait) deadline = Clock::now() + *wait;
    {
        std::unique_lock lk(controlMu_);
        auto ready = [&] { return closed_.isSet() || jobs_.size() < kControlQueueCapacity; };
        if (deadline) {
            if (!controlSpace_.wait_until(lk, *deadline, ready)) return brindle::fail(sendTimedOut());
        } else {
            controlSpace_.wait(lk, ready);
        }
        if (closed_.isSet()) return brindle::fail(closedError());
        jobs_.push_back(job);
    }
    controlQueued_.notify_all();
    jobSignal_.raise();
    switch (waitAny({&job->done, &closed_}, deadline)) {
    case 0:
        return job->result;
    case 1:
        return brindle::fail(closedError());
    default:
        return brindle::fail(sendTimedOut());
    }
}

std::shared_ptr<FramedConn::Job> FramedConn::popJob() {
    std::shared_ptr<Job> job;
    {
        std::lock_guard lk(controlMu_);
        if (jobs_.empty()) return nullptr;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    controlSpace_.notify_one();
    return job;
}

bool FramedConn::writeJob(Job& job) {
    auto st = writeRaw(asBytes(job.payload), kControlWriteTimeout);
    // Latch before answering: once the sender hears of the failure, err() reports it too.
    if (!st) fail(st.error());
    job.result = st;
    job.done.set();
    return st.has_value();
}

bool FramedConn::writePending() {
    for (;;) {
        // Control messages first: they wait for at most the part or bulk piece written last.
        if (auto job = popJob()) {
            if (!writeJob(*job)) return false;
            continue;
        }
        if (closed_.isSet()) return false;
        bool bulkWaits = false;
        {
            std::lock_guard lk(bulkMu_);
            bulkWaits = !bulk_.empty();
        }
        if (bulkWaits && partsSinceBulk_ >= kPartsPerBulk) {
            if (!writeBulkPiece()) return false;
            continue;
        }
        Part part;
        bool nowEmpty = false;
        {
            std::lock_guard lk(partsMu_);
            if (parts_.empty()) {
                if (!bulkWaits) return true;
            } else {
                part = std::move(parts_.front());
                parts_.pop_front();
                nowEmpty = parts_.empty();
            }
        }
        if (!part.data) {
            if (!writeBulkPiece()) return false;
            continue;
        }
        ++partsSinceBulk_;
        if (nowEmpty) drained_.raise();
        const auto start = Clock::now();
        // Only where the system tells how much it holds unsent can a blocked path be told apart
        // from a writer that was kept off the processor; elsewhere parts are not spaced.
        auto st = writeRaw(*part.data, partTimeout(part.data->size()), pacing_ ? &pacer_ : nullptr);
        lastWriteNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        pathRate_.store(pacer_.pathRate());
        if (!st) {
            fail(st.error());
            return false;
        }
    }
}

bool FramedConn::writeBulkPiece() {
    Bytes piece;
    {
        std::lock_guard lk(bulkMu_);
        if (bulk_.empty()) return true;
        piece = std::move(bulk_.front());
        bulk_.pop_front();
    }
    bulkSpace_.notify_one();
    partsSinceBulk_ = 0;
    // Prefix and piece in one write, the prefix in the room left for it: a write of its own
    // for four bytes costs a record and a system call. Through the pacer like parts: on a
    // slow path bulk must not fill the buffers that the next typed key's picture has to pass.
    const auto prefix = lengthPrefix(piece.size() - kBulkPrefixRoom);
    std::copy(prefix.begin(), prefix.end(), piece.begin());
    stream_->setWriteDeadline(Clock::now() + kBulkWriteTimeout);
    auto st = writePieces(piece, pacing_ ? &pacer_ : nullptr);
    stream_->setWriteDeadline(std::nullopt);
    pathRate_.store(pacer_.pathRate());
    if (!st) {
        fail(st.error());
        return false;
    }
    return true;
}

void FramedConn::writePump() {
    for (;;) {
        if (waitAny({&closed_, &jobSignal_, &partsSignal_, &bulkSignal_}) == 0) break;
        if (!writePending()) break;
    }
    drainJobs();
}

Status FramedConn::sendBulk(Bytes payload, Clock::time_point deadline) {
    if (payload.empty() || payload.size() > kMaxBulkPiece) return brindle::fail(outgoingTooLong());
    Bytes framed(kBulkPrefixRoom + payload.size());
    std::copy(payload.begin(), payload.end(), framed.begin() + kBulkPrefixRoom);
    return sendBulkFramed(std::move(framed), deadline);
}

Status FramedConn::sendBulkFramed(Bytes framed, Clock::time_point deadline) {
    if (framed.size() <= kBulkPrefixRoom || framed.size() - kBulkPrefixRoom > kMaxBulkPiece)
        return brindle::fail(outgoingTooLong());
    {
        std::unique_lock lk(bulkMu_);
        auto ready = [&] { return closed_.isSet() || bulk_.size() < kBulkQueueCapacity; };
        if (!bulkSpace_.wait_until(lk, deadline, ready)) return brindle::fail(sendTimedOut());
        if (closed_.isSet()) return brindle::fail(closedError());
        bulk_.push_back(std::move(framed));
    }
    bulkSignal_.raise();
    return ok();
}

std::size_t FramedConn::queuedBulkCount() {
    std::lock_guard lk(bulkMu_);
    return bulk_.size();
}

void FramedConn::drainJobs() {
    std::deque<std::shared_ptr<Job>> left;
    {
        std::lock_guard lk(controlMu_);
        left.swap(jobs_);
    }
    controlSpace_.notify_all();
    const Error e = closedError();
    for (auto& job : left) {
        job->result = brindle::fail(e);
        job->done.set();
    }
}

std::size_t FramedConn::queuedControlCount() {
    std::lock_guard lk(controlMu_);
    return jobs_.size();
}

bool FramedConn::waitQueuedControl(std::size_t count, Clock::time_point deadline) {
    std::unique_lock lk(controlMu_);
    return controlQueued_.wait_until(lk, deadline, [&] { return jobs_.size() >= count; });
}

// --- screen parts --------------------------------------------------------------------------

Status FramedConn::offerCapture(std::vector<std::shared_ptr<const Bytes>> parts, std::vector<Rect> rects) {
    if (auto e = err()) return brindle::fail(*e);
    if (parts.empty()) return ok();
    for (const auto& p : parts)
        if (!p || p->empty() || p->size() > kMaxMessageSize) return brindle::fail(outgoingTooLong());
    {
        std::lock_guard lk(partsMu_);
        for (std::size_t i = 0; i < parts.size(); ++i)
            parts_.push_back(Part{std::move(parts[i]), {}});
        // The offer's regions stay pending until its last part is taken for writing.
        parts_.back().rects = std::move(rects);
    }
    if (closed_.isSet()) return brindle::fail(closedError());
    partsSignal_.raise();
    return ok();
}

std::size_t FramedConn::pendingCount() {
    std::lock_guard lk(partsMu_);
    return parts_.size();
}

DroppedParts FramedConn::takePending() {
    std::deque<Part> taken;
    {
        std::lock_guard lk(partsMu_);
        taken.swap(parts_);
    }
    DroppedParts dropped;
    for (auto& p : taken) {
        dropped.wholeFrame = dropped.wholeFrame || (!p.data->empty() && p.data->front() == protocol::kJpegPayloadKind);
        dropped.rects.insert(dropped.rects.end(), p.rects.begin(), p.rects.end());
    }
    if (!taken.empty()) drained_.raise();
    return dropped;
}

Clock::duration FramedConn::lastWrite() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(lastWriteNs_.load()));
}

std::pair<bool, bool> FramedConn::waitDrainOrKick(OneShot& stop, OneSlot& kick, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (err()) return {false, false};
        if (kick.take()) return {true, true};
        if (closed_.isSet() || stop.isSet()) return {false, false};
        if (pendingCount() == 0) return {false, true};
        if (Clock::now() >= deadline) return {false, true};
        // drained_ may be stale from an earlier wait; the checks above sort that out.
        int which = waitAny({&closed_, &stop, &kick, &drained_}, deadline);
        // Put a taken kick back so the checks above decide in their usual order.
        if (which == 2) kick.raise();
    }
}

// --- reading -------------------------------------------------------------------------------

void FramedConn::setReadDeadline(net::Deadline deadline) { stream_->setReadDeadline(deadline); }

void FramedConn::setReceiveLimit(std::size_t limit) { receiveLimit_.store(std::min(limit, kMaxMessageSize)); }

Result<WireMessage> FramedConn::receive() {
    std::array<std::uint8_t, 4> header{};
    if (auto st = net::readFull(*stream_, header); !st) return brindle::fail(st.error());
    bytesReceived_ += header.size();
    const std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                               (std::size_t{header[2]} << 8) | std::size_t{header[3]};
    if (length == 0 || length > receiveLimit_.load()) return brindle::fail(incomingTooLong());
    // Grow with the bytes that actually arrive (at most doubling what came): a peer announcing
    // 8 MiB and sending nothing costs at most the first buffer. Each byte is cleared once, not once a read.
    Bytes buf;
    std::size_t filled = 0;
    while (filled < length) {
        if (filled == buf.size()) buf.resize(std::min(length, std::max(kReceiveChunk, 2 * filled)));
        auto n = stream_->read(std::span(buf).subspan(filled, buf.size() - filled));
        if (!n) return brindle::fail(n.error());
        bytesReceived_ += *n;
        filled += *n;
    }
    auto msg = protocol::decodeWirePayload(std::move(buf), protocol_);
    if (!msg) return brindle::fail(msg.error().message(), ErrorCode::malformed);
    return msg;
}

}  // namespace brindle::transport
