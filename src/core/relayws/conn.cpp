#include "core/relayws/conn.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/crypto/crypto.h"

namespace brindle::relayws {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr auto kCloseFrameWait = std::chrono::seconds(1);

Error payloadTooLong() { return Error("websocket payload exceeds the configured limit"); }

// XOR with the 4-byte key repeated, eight bytes at a time.
void applyMask(std::uint8_t* p, std::size_t n, const std::uint8_t key[4]) {
    std::uint8_t wide[8];
    for (int i = 0; i < 8; ++i) wide[i] = key[i % 4];
    std::uint64_t k = 0;
    // Key and data are both loaded with memcpy, so the byte order of the machine cancels out and p
    // needs no alignment.
    std::memcpy(&k, wide, 8);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, p + i, 8);
        v ^= k;
        std::memcpy(p + i, &v, 8);
    }
    // i is a multiple of 8 here, so i % 4 carries on at the right key byte. With n = 11 the last
    // three bytes use key[0] to key[2].
    for (; i < n; ++i) p[i] ^= key[i % 4];
}

}  // namespace

Conn::Conn(std::unique_ptr<net::Stream> raw, Bytes pending, bool client, std::uint64_t maxPayload)
    : raw_(std::move(raw)), client_(client), max_(maxPayload == 0 ? kDefaultMaxPayload : maxPayload),
      pending_(std::move(pending)) {}

// Closes the stream without a close frame; a caller who wants one calls close() first.
Conn::~Conn() { raw_->close(); }

Status Conn::readExact(std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    if (pendingAt_ < pending_.size()) {
        // Bytes left from an earlier read, or handed over from the upgrade, come before anything
        // new from raw_. If they fall short of n they are used up here, so the buffer below starts
        // empty.
        got = std::min(n, pending_.size() - pendingAt_);
        std::memcpy(out, pending_.data() + pendingAt_, got);
        pendingAt_ += got;
        if (pendingAt_ == pending_.size()) {
            pending_.clear();
            pendingAt_ = 0;
        }
    }
    if (got == n) return ok();
    // Large reads go straight to the caller; small ones (headers) fill the buffer first, so
    // a frame costs one read from the socket rather than three.
    if (n - got >= kReadChunk) return net::readFull(*raw_, std::span(out + got, n - got));
    pending_.resize(kReadChunk);
    std::size_t have = 0;
    // Reads until the request is covered, keeping any surplus. If 2 bytes are wanted and 10
    // arrive, 2 are copied out and pendingAt_ = 2 leaves 8 for the next call.
    while (have < n - got) {
        auto r = raw_->read(std::span(pending_.data() + have, pending_.size() - have));
        if (!r) {
            pending_.clear();
            return fail(r.error());
        }
        have += *r;
    }
    std::memcpy(out + got, pending_.data(), n - got);
    pendingAt_ = n - got;
    pending_.resize(have);
    if (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
    }
    return ok();
}

Result<Conn::Frame> Conn::readFrame() {
    std::array<std::uint8_t, 8> b{};
    if (auto st = readExact(b.data(), 2); !st) return fail(st.error());
    const std::uint8_t first = b[0], second = b[1];
    // The final bit must be set and the three reserved bits clear: 0x82 passes, 0x02 does not. A
    // continuation frame with the final bit set gets past this test and fails at the opcode check.
    if ((first & 0x80) == 0 || (first & 0x70) != 0) return fail("fragmented WebSocket frame rejected");
    const bool masked = (second & 0x80) != 0;
    if (client_ && masked) return fail("masked server frame");
    if (!client_ && !masked) return fail("unmasked client frame");
    std::uint64_t length = second & 0x7F;
    // 126 and 127 are markers for a length in the next 2 or 8 bytes, high byte first. After 126,
    // the bytes 0x01 0x2C give 300.
    if (length == 126) {
        if (auto st = readExact(b.data(), 2); !st) return fail(st.error());
        length = (std::uint64_t{b[0]} << 8) | b[1];
    } else if (length == 127) {
        if (auto st = readExact(b.data(), 8); !st) return fail(st.error());
        length = 0;
        for (int i = 0; i < 8; ++i) length = (length << 8) | b[i];
    }
    const std::uint8_t opcode = first & 0x0F;
    if (opcode >= 8 && length >= 126) return fail("oversized control frame");
    // Tested before the payload buffer grows, so the peer's length cannot make it exceed max_.
    if (length > max_) return fail(payloadTooLong());
    std::array<std::uint8_t, 4> mask{};
    if (masked)
        if (auto st = readExact(mask.data(), 4); !st) return fail(st.error());
    Frame frame;
    frame.opcode = opcode;
    // Grown with the bytes that arrive: a peer announcing 8 MiB and sending nothing costs nothing.
    while (frame.payload.size() < length) {
        const std::size_t have = frame.payload.size();
        // A 150000-byte payload is read as 65536, 65536 and 18928 bytes.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - have, kReadChunk));
        frame.payload.resize(have + want);
        if (auto st = readExact(frame.payload.data() + have, want); !st) return fail(st.error());
    }
    if (masked) applyMask(frame.payload.data(), frame.payload.size(), mask.data());
    if (opcode != kBinary && opcode != kClose && opcode != kPing && opcode != kPong)
        return fail("unsupported WebSocket opcode");
    return frame;
}

Result<std::size_t> Conn::read(std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    std::lock_guard lk(readMu_);
    if (closed_) return fail(Error::closed());
    while (pos_ >= buf_.size()) {
        auto frame = readFrame();
        if (!frame) return fail(frame.error());
        switch (frame->opcode) {
        case kBinary:
            buf_ = std::move(frame->payload);
            pos_ = 0;
            break;
        case kClose:
            // Echo the close, then the stream is over.
            (void)writeFrame(kClose, frame->payload);
            raw_->close();
            return fail(net::eofError());
        case kPing:
            if (auto st = writeFrame(kPong, frame->payload); !st) return fail(st.error());
            break;
        default:  // pong
            break;
        }
    }
    const std::size_t n = std::min(out.size(), buf_.size() - pos_);
    std::memcpy(out.data(), buf_.data() + pos_, n);
    pos_ += n;
    if (pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    return n;
}

Status Conn::write(ByteView data) {
    // The lock is taken per frame, so frames of concurrent writers may alternate within one large
    // write. Empty data sends no frame.
    for (std::size_t at = 0; at < data.size(); at += kMaxWriteFrame) {
        const std::size_t n = std::min(kMaxWriteFrame, data.size() - at);
        if (auto st = writeFrame(kBinary, data.subspan(at, n)); !st) return st;
    }
    return ok();
}

Status Conn::writeFrame(std::uint8_t opcode, ByteView payload) {
    if (payload.size() > max_) return fail(payloadTooLong());
    std::lock_guard lk(writeMu_);
    return writeFrameLocked(opcode, payload);
}

Status Conn::writeFrameLocked(std::uint8_t opcode, ByteView payload) {
    Bytes header;
    // The longest header is 2 bytes, 8 of extended length and 4 of mask key.
    header.reserve(14);
    header.push_back(static_cast<std::uint8_t>(0x80 | opcode));
    const std::uint8_t maskBit = client_ ? 0x80 : 0;
    const std::uint64_t n = payload.size();
    // The shortest length form that fits is used: 125 goes into the second byte, 300 becomes 126,
    // 0x01, 0x2C. A full 65536-byte frame is one past the 16-bit form and takes the 8-byte one.
    if (n <= 125) {
        header.push_back(static_cast<std::uint8_t>(maskBit | n));
    } else if (n <= 65535) {
        header.push_back(maskBit | 126);
        header.push_back(static_cast<std::uint8_t>(n >> 8));
        header.push_back(static_cast<std::uint8_t>(n));
    } else {
        header.push_back(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(n >> shift));
    }
    std::array<std::uint8_t, 4> key{};
    if (client_) {
        auto random = crypto::randomBytes(4);
        if (!random) return fail(random.error());
        std::copy(random->begin(), random->end(), key.begin());
        header.insert(header.end(), key.begin(), key.end());
    }
    // Header and payload in one write (one segment on the wire); a masked copy leaves the
    // caller's bytes as they are.
    out_.assign(header.begin(), header.end());
    out_.insert(out_.end(), payload.begin(), payload.end());
    // The header stays unmasked, since the peer needs it to find the key.
    if (client_) applyMask(out_.data() + header.size(), payload.size(), key.data());
    return raw_->write(out_);
}

void Conn::close() {
    closed_ = true;
    std::call_once(closeOnce_, [this] {
        // A writer stuck on a stalled peer holds the lock: then there is no close frame, only
        // the closed stream, which wakes that writer.
        std::unique_lock lk(writeMu_, std::try_to_lock);
        if (lk.owns_lock()) {
            raw_->setWriteDeadline(Clock::now() + kCloseFrameWait);
            (void)writeFrameLocked(kClose, {});
        }
        raw_->close();
    });
}

}  // namespace brindle::relayws
