#pragma once
// A connection carrying length-prefixed messages over a Stream. One writer thread owns every
// write: control messages (send) go ahead of queued screen-update parts (offerCapture), so a
// control message waits for at most the one part being written. Bulk pieces (sendBulk, file
// data) come last but are never starved: one goes after every kPartsPerBulk parts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/rect.h"
#include "core/base/signal.h"
#include "core/net/stream.h"
#include "core/protocol/wire_message.h"
#include "core/transport/link_pacer.h"

namespace brindle::transport {

using protocol::WireMessage;

inline constexpr std::size_t kMaxMessageSize = 8 * 1024 * 1024;
inline constexpr std::size_t kPreAdmissionMessageLimit = 64 * 1024;
inline constexpr std::size_t kControlQueueCapacity = 64;
inline constexpr Clock::duration kControlWriteTimeout = std::chrono::seconds(15);
// Parts get at least this long, or longer when the part needs more at kMinPartRate.
inline constexpr Clock::duration kMinPartTimeout = std::chrono::seconds(2);
inline constexpr std::uint64_t kMinPartRate = 65536;  // bytes per second

// The bulk lane: pieces kept in order, at most this many queued, each at most kMaxBulkPiece.
inline constexpr std::size_t kBulkQueueCapacity = 16;
inline constexpr std::size_t kMaxBulkPiece = 512 * 1024;
inline constexpr std::size_t kPartsPerBulk = 4;
inline constexpr Clock::duration kBulkWriteTimeout = std::chrono::seconds(15);
// Room at the front of a framed bulk buffer where the writer puts the length prefix.
inline constexpr std::size_t kBulkPrefixRoom = 4;

// The write deadline for one part: max(2 s, size at 64 KB/s).
Clock::duration partTimeout(std::size_t size);

// Parts dropped by takePending.
struct DroppedParts {
    std::vector<Rect> rects;   // the regions of every offer that lost a part
    bool wholeFrame = false;   // a dropped part was a whole-frame picture (not strips or tiles)
};

class FramedConn {
public:
    // Sets no-delay on the stream and starts the writer thread.
    static std::shared_ptr<FramedConn> create(std::unique_ptr<net::Stream> stream);
    ~FramedConn();
    FramedConn(const FramedConn&) = delete;
    FramedConn& operator=(const FramedConn&) = delete;

    // Queues a JSON control message (or a pointer shape, whose `Frame` is its payload) ahead of any screen parts and returns once it was
    // written or the connection failed. Safe from any number of threads. With `wait`, gives up
    // with a timeout error after that long; the message may still be written later (the
    // writer's own 15 s deadline bounds it).
    [[nodiscard]] Status send(const WireMessage& msg, std::optional<Clock::duration> wait = std::nullopt);

    // Queues the payloads of one capture without copying them. `rects` are the regions the
    // offer covers. Nothing is queued if any part is empty or over kMaxMessageSize.
    [[nodiscard]] Status offerCapture(std::vector<std::shared_ptr<const Bytes>> parts, std::vector<Rect> rects);
    // Queues one bulk piece after those already queued; waits for room until `deadline`
    // (a timeout error then) so a sender never gets far ahead of the link. Returns once it
    // is queued, not written.
    [[nodiscard]] Status sendBulk(Bytes payload, Clock::time_point deadline);
    // The same for a payload built after kBulkPrefixRoom bytes of room (their content does not
    // matter): the writer fills in the prefix and writes it without copying it again.
    [[nodiscard]] Status sendBulkFramed(Bytes framed, Clock::time_point deadline);
    // The path's rate in bytes per second as the writer last measured it; 0 before it ever
    // found the path slow. A bulk sender sizes its pieces by it.
    double pathRate() const { return pathRate_.load(); }
    std::size_t queuedBulkCount();

    // Parts queued and not yet being written.
    std::size_t pendingCount();
    // Drops queued parts unsent.
    DroppedParts takePending();
    // Control messages waiting for the writer.
    std::size_t queuedControlCount();
    // True once at least `count` control messages wait for the writer; false at the deadline.
    [[nodiscard]] bool waitQueuedControl(std::size_t count, Clock::time_point deadline);
    // How long the latest part write took (also when it failed).
    Clock::duration lastWrite() const;
    // Bytes written and read so far, length prefixes included; readable from any thread.
    std::uint64_t bytesSent() const { return bytesSent_.load(); }
    std::uint64_t bytesReceived() const { return bytesReceived_.load(); }

    // Waits until the part queue is empty, `kick` is raised, or `timeout` passed.
    // Returns (kicked, ok); ok is false once the connection failed or `stop` is set.
    std::pair<bool, bool> waitDrainOrKick(OneShot& stop, OneSlot& kick, Clock::duration timeout);

    // Reads one message. Sets no deadline and leaves the connection open on errors; the
    // caller decides. A payload that breaks the protocol's rules fails with
    // ErrorCode::malformed. Call from one thread only.
    [[nodiscard]] Result<WireMessage> receive();
    void setReadDeadline(net::Deadline deadline);
    // Longer incoming messages are refused; the host keeps it at kPreAdmissionMessageLimit
    // until the peer is admitted. Never above kMaxMessageSize.
    void setReceiveLimit(std::size_t limit);
    // What the connection speaks once the handshake settled it; received payloads are read
    // by its rules from then on (v1 until set). Called by the reading side.
    void setProtocol(const protocol::SessionProtocol& protocol) { protocol_ = protocol; }
    const protocol::SessionProtocol& sessionProtocol() const { return protocol_; }

    // Latches the first error, then closes once. Every waiter is released.
    void fail(Error error);
    void close() { fail(Error::closed()); }
    std::optional<Error> err();
    std::string remoteAddress() const;

private:
    struct Job;
    struct Part {
        std::shared_ptr<const Bytes> data;
        std::vector<Rect> rects;  // carried by the last part of an offer
    };

    explicit FramedConn(std::unique_ptr<net::Stream> stream);
    Error closedError();
    // Parts go through the pacer, piece by piece; control messages are written whole at once.
    [[nodiscard]] Status writeRaw(ByteView payload, Clock::duration timeout, LinkPacer* pacer = nullptr);
    [[nodiscard]] Status writePieces(ByteView bytes, LinkPacer* pacer);
    std::shared_ptr<Job> popJob();
    bool writeJob(Job& job);
    bool writePending();
    bool writeBulkPiece();
    void writePump();
    void drainJobs();

    std::unique_ptr<net::Stream> stream_;
    std::thread writer_;

    std::mutex errMu_;
    std::optional<Error> err_;
    bool closing_ = false;  // under errMu_
    OneShot closed_;

    std::mutex controlMu_;
    std::condition_variable controlSpace_;
    std::condition_variable controlQueued_;
    std::deque<std::shared_ptr<Job>> jobs_;
    OneSlot jobSignal_;

    std::mutex partsMu_;
    std::deque<Part> parts_;
    OneSlot partsSignal_;
    OneSlot drained_;

    std::mutex bulkMu_;
    std::condition_variable bulkSpace_;
    std::deque<Bytes> bulk_;  // framed: kBulkPrefixRoom bytes, then the payload
    OneSlot bulkSignal_;
    std::size_t partsSinceBulk_ = 0;  // the writer's own

    std::atomic<std::int64_t> lastWriteNs_{0};
    std::atomic<std::uint64_t> bytesSent_{0};
    std::atomic<std::uint64_t> bytesReceived_{0};
    LinkPacer pacer_;  // the writer thread's own
    bool pacing_ = false;
    std::atomic<double> pathRate_{0};
    std::atomic<std::size_t> receiveLimit_{kMaxMessageSize};
    protocol::SessionProtocol protocol_{};  // the reader's own: set and read on the reading side
};

}  // namespace brindle::transport
