/*
 * Simulates a connected pair of byte streams in memory, with limits, stalls and errors that a test
 * can switch on. Both ends share one link holding a mutex, a condition variable and a buffer per
 * direction: a write appends to its own end's buffer and a read takes from the other's. A call
 * that can't proceed sleeps on the shared condition variable and rechecks everything after each
 * wake. Changes that could let a sleeping call proceed therefore notify all waiters.
 */
#include "support/fake_stream.h"

#include "core/net/forwarding_stream.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace brindle::testing {

// State common to both streams, guarded by `mu`. Each stream picks its own end by index and
// reaches the other as 1 minus that index.
struct FakeLink {
    struct End {
        std::deque<std::uint8_t> outgoing;  // written by this end, read by the other
        bool closed = false;
        // An unset deadline means waiting without limit.
        net::Deadline readDeadline, writeDeadline;
        // One-shot errors, consumed by the next call that starts; a call already blocked doesn't
        // look at them.
        std::optional<Error> nextReadError, nextWriteError;
        // Bytes this end may still write before `budgetError` is returned; unset means no limit,
        // while 0 means the next non-empty write fails.
        std::optional<std::size_t> writeBudget;
        Error budgetError;
        // Upper bound on the bytes moved per step, where 0 means no bound.
        std::size_t writeChunk = 0, readChunk = 0;
        int closeCalls = 0;
        int blockedWriters = 0, blockedReaders = 0;
        bool noDelay = false;
        bool stalled = false;
        std::size_t bytesWritten = 0;
        std::string remote;
    };

    explicit FakeLink(std::size_t cap) : capacity(cap) {
        ends[0].remote = "fake-b:2";
        ends[1].remote = "fake-a:1";
    }

    // Waits until woken or the deadline; false when the deadline has passed. Callers loop and
    // re-read the deadline, so a change applies to a call already waiting.
    bool wait(std::unique_lock<std::mutex>& lk, const net::Deadline& deadline) {
        if (!deadline) {
            // Any wake returns true, even a spurious one, so the result means "look again" and not
            // "ready".
            cv.wait(lk);
            return true;
        }
        if (Clock::now() >= *deadline) return false;
        // Returns true even if the deadline passes during this sleep. The caller thus checks its
        // state once more, and the expiry is reported on its next call here.
        cv.wait_until(lk, *deadline);
        return true;
    }

    // Applies to each direction separately, as each end has its own buffer.
    const std::size_t capacity;
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    End ends[2];
};


FakeStream::FakeStream(std::shared_ptr<FakeLink> link, int side) : link_(std::move(link)), side_(side) {}

FakeStreamPair makeFakeStreamPair(std::size_t capacity) {
    auto link = std::make_shared<FakeLink>(capacity);
    return {std::make_shared<FakeStream>(link, 0), std::make_shared<FakeStream>(link, 1)};
}

// Needs this stream to be owned by a shared_ptr. The callback captures the link and side instead
// of `this`, so it relies on the link alone.
std::unique_ptr<net::Stream> FakeStream::handle() {
    // Dropping the handle closes this end as freeing a socket would, without counting as a
    // close() call.
    return std::make_unique<net::ForwardingStream>(shared_from_this(), [link = link_, side = side_] {
        std::lock_guard lk(link->mu);
        link->ends[side].closed = true;
        link->cv.notify_all();
    });
}

Result<std::size_t> FakeStream::read(std::span<std::uint8_t> buf) {
    std::unique_lock lk(link_->mu);
    auto& me = link_->ends[side_];
    auto& peer = link_->ends[1 - side_];
    // Checked before the empty-buffer return, so even a zero-length read consumes the error. The
    // exchange clears it, letting the following read proceed normally.
    if (me.nextReadError) return fail(*std::exchange(me.nextReadError, std::nullopt));
    if (buf.empty()) return 0;
    for (;;) {
        if (me.closed) return fail(Error::closed());
        // Data is checked before the peer's closing and before the deadline, so bytes already sent
        // are still delivered after either. With 40 bytes waiting, a 100-byte buffer and a read
        // chunk of 16, this returns 16 and leaves 24.
        if (!me.stalled && !peer.outgoing.empty()) {
            std::size_t n = std::min(buf.size(), peer.outgoing.size());
            if (me.readChunk) n = std::min(n, me.readChunk);
            std::copy_n(peer.outgoing.begin(), n, buf.begin());
            peer.outgoing.erase(peer.outgoing.begin(), peer.outgoing.begin() + static_cast<std::ptrdiff_t>(n));
            // Wakes a writer on the other end that was waiting for room.
            link_->cv.notify_all();
            return n;
        }
        // A stalled end doesn't see the end of the stream either; it keeps waiting until the stall
        // is lifted, this end closes or the deadline passes.
        if (!me.stalled && peer.closed) return fail(net::eofError());
        // Raised and announced under the lock, which is given up only inside the wait, so a test
        // watching the counter finds the reader really asleep.
        ++me.blockedReaders;
        link_->cv.notify_all();
        bool inTime = link_->wait(lk, me.readDeadline);
        --me.blockedReaders;
        if (!inTime) return fail(net::timeoutError());
    }
}

// Loops until all data is buffered or something fails. On failure, bytes already taken stay
// readable by the peer and stay in `bytesWritten`. Empty data succeeds even on a closed end,
// unless a one-shot error is pending.
Status FakeStream::write(ByteView data) {
    std::unique_lock lk(link_->mu);
    auto& me = link_->ends[side_];
    auto& peer = link_->ends[1 - side_];
    if (me.nextWriteError) return fail(*std::exchange(me.nextWriteError, std::nullopt));
    std::size_t done = 0;
    while (done < data.size()) {
        if (me.closed) return fail(Error::closed());
        if (peer.closed) return fail("write: broken pipe");
        // With a budget of 10 and 25 bytes to write, the first 10 go out if there is room, and the
        // next pass fails here. Resetting the budget lets later writes work again. A write of
        // exactly 10 succeeds and leaves the failure to the next non-empty one.
        if (me.writeBudget && *me.writeBudget == 0) {
            me.writeBudget.reset();
            return fail(me.budgetError);
        }
        // No underflow is possible, since each append is capped by `room` and the buffer can't
        // outgrow the capacity.
        std::size_t room = me.stalled ? 0 : link_->capacity - me.outgoing.size();
        if (room > 0) {
            std::size_t n = std::min(room, data.size() - done);
            if (me.writeChunk) n = std::min(n, me.writeChunk);
            if (me.writeBudget) {
                n = std::min(n, *me.writeBudget);
                *me.writeBudget -= n;
            }
            me.outgoing.insert(me.outgoing.end(), data.begin() + static_cast<std::ptrdiff_t>(done),
                               data.begin() + static_cast<std::ptrdiff_t>(done + n));
            done += n;
            me.bytesWritten += n;
            link_->cv.notify_all();
            continue;
        }
        ++me.blockedWriters;
        link_->cv.notify_all();
        bool inTime = link_->wait(lk, me.writeDeadline);
        --me.blockedWriters;
        if (!inTime) return fail(net::timeoutError());
    }
    return ok();
}

// Stops both directions of this end, though closing is still noticed. The notify matters when the
// stall is lifted, as sleeping calls must recheck.
void FakeStream::setStalled(bool stalled) {
    std::lock_guard lk(link_->mu);
    link_->ends[side_].stalled = stalled;
    link_->cv.notify_all();
}

void FakeStream::setReadDeadline(net::Deadline deadline) {
    std::lock_guard lk(link_->mu);
    link_->ends[side_].readDeadline = deadline;
    // Without this wake, a read already asleep would keep to the old deadline.
    link_->cv.notify_all();
}

void FakeStream::setWriteDeadline(net::Deadline deadline) {
    std::lock_guard lk(link_->mu);
    link_->ends[side_].writeDeadline = deadline;
    link_->cv.notify_all();
}

net::Deadline FakeStream::writeDeadline() const {
    std::lock_guard lk(link_->mu);
    return link_->ends[side_].writeDeadline;
}

// Repeated calls are counted though the end closes once. This end's sleeping calls wake and fail
// as closed; the peer can drain what was buffered before it gets end of stream, but its writes
// fail.
void FakeStream::close() {
    std::lock_guard lk(link_->mu);
    auto& me = link_->ends[side_];
    ++me.closeCalls;
    me.closed = true;
    link_->cv.notify_all();
}

std::string FakeStream::remoteAddress() const {
    std::lock_guard lk(link_->mu);
    return link_->ends[side_].remote;
}

void FakeStream::setNoDelay(bool on) {
    std::lock_guard lk(link_->mu);
    link_->ends[side_].noDelay = on;
}

void FakeStream::setWriteChunk(std::size_t n) {
    std::lock_guard lk(link_->mu);
    link_->ends[side_].writeChunk = n;
}

void FakeStream::setReadChunk(std::size_t n) {
    std::lock_guard lk(link_->mu);
    link_->ends[side_].readChunk = n;
}

void FakeStream::failNextRead(Error e) {
    std::lock_guard lk(link_->mu);
    link_->ends[side_].nextReadError = std::move(e);
}

void FakeStream::failNextWrite(Error e) {
    std::lock_guard lk(link_->mu);
    link_->ends[side_].nextWriteError = std::move(e);
}

// The budget counts from this call, not from bytes written earlier, and replaces any previous one.
void FakeStream::failWritesAfter(std::size_t n, Error e) {
    std::lock_guard lk(link_->mu);
    link_->ends[side_].writeBudget = n;
    link_->ends[side_].budgetError = std::move(e);
}

void FakeStream::setRemoteAddress(std::string address) {
    std::lock_guard lk(link_->mu);
    link_->ends[side_].remote = std::move(address);
}

int FakeStream::closeCalls() const {
    std::lock_guard lk(link_->mu);
    return link_->ends[side_].closeCalls;
}

// Also true after a dropped handle, which leaves `closeCalls()` unchanged.
bool FakeStream::isClosed() const {
    std::lock_guard lk(link_->mu);
    return link_->ends[side_].closed;
}

bool FakeStream::noDelay() const {
    std::lock_guard lk(link_->mu);
    return link_->ends[side_].noDelay;
}

// Bytes this end wrote that the peer hasn't read yet, whereas `bytesWritten()` doesn't shrink as
// they are read.
std::size_t FakeStream::buffered() const {
    std::lock_guard lk(link_->mu);
    return link_->ends[side_].outgoing.size();
}

std::size_t FakeStream::bytesWritten() const {
    std::lock_guard lk(link_->mu);
    return link_->ends[side_].bytesWritten;
}

// Returns at once if a writer is already asleep, and false if none is by the deadline. It lets a
// test act on a blocked write without guessing a delay.
bool FakeStream::waitWriterBlocked(Clock::time_point deadline) const {
    std::unique_lock lk(link_->mu);
    return link_->cv.wait_until(lk, deadline, [&] { return link_->ends[side_].blockedWriters > 0; });
}

bool FakeStream::waitReaderBlocked(Clock::time_point deadline) const {
    std::unique_lock lk(link_->mu);
    return link_->cv.wait_until(lk, deadline, [&] { return link_->ends[side_].blockedReaders > 0; });
}

}  // namespace brindle::testing
