#pragma once
// An in-memory connection for tests: what one end writes the other reads. Each direction is a
// buffer with a capacity, so a writer blocks while the reader lags, as on a real socket.
// Deadlines, close and injected failures behave as net::Stream promises.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/net/stream.h"

namespace brindle::testing {

struct FakeLink;

class FakeStream : public net::Stream, public std::enable_shared_from_this<FakeStream> {
public:
    FakeStream(std::shared_ptr<FakeLink> link, int side);

    Result<std::size_t> read(std::span<std::uint8_t> buf) override;
    Status write(ByteView data) override;
    void setReadDeadline(net::Deadline deadline) override;
    void setWriteDeadline(net::Deadline deadline) override;
    // Counted in closeCalls(); the peer reads what is left, then EOF.
    void close() override;
    std::string remoteAddress() const override;
    void setNoDelay(bool on) override;

    // An owning Stream for code that takes one; this end can still be examined. Dropping the handle
    // closes the end as freeing a socket would, without counting as a close() call.
    std::unique_ptr<net::Stream> handle();

    // --- controls, callable from any thread ---
    // Moves at most n bytes per step (0: no limit), so the peer sees data arrive in pieces.
    void setWriteChunk(std::size_t n);
    // Reads return at most n bytes (0: no limit).
    void setReadChunk(std::size_t n);
    // The next read or write fails with `e` and moves nothing.
    void failNextRead(Error e);
    void failNextWrite(Error e);
    // After n more bytes, writes fail with `e` (the bytes before the limit are delivered).
    void failWritesAfter(std::size_t n, Error e);
    void setRemoteAddress(std::string address);
    // While stalled this end neither reads nor writes, as a process that was stopped: calls
    // wait (their deadlines still apply) and bytes already sent stay readable by the peer.
    void setStalled(bool stalled);

    int closeCalls() const;
    bool isClosed() const;
    net::Deadline writeDeadline() const;
    bool noDelay() const;
    // Bytes this end wrote that the peer has not read yet.
    std::size_t buffered() const;
    std::size_t bytesWritten() const;
    // True once a write on this end is waiting for room, or a read for data; false at the deadline.
    bool waitWriterBlocked(Clock::time_point deadline) const;
    bool waitReaderBlocked(Clock::time_point deadline) const;

private:
    std::shared_ptr<FakeLink> link_;
    int side_;
};

struct FakeStreamPair {
    std::shared_ptr<FakeStream> a, b;
};

// `capacity` bytes may be in flight in each direction.
FakeStreamPair makeFakeStreamPair(std::size_t capacity = 1 << 20);

}  // namespace brindle::testing
