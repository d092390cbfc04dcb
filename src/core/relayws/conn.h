#pragma once
// One relay WebSocket connection used as a plain byte stream: every write goes out as
// unfragmented binary frames of at most 64 KiB; binary frames read are handed out in order,
// pings answered, a close echoed. Implements net::Stream, so TLS runs over it unchanged.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/net/stream.h"

namespace brindle::relayws {

inline constexpr std::uint64_t kDefaultMaxPayload = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxWriteFrame = 65536;

enum Opcode : std::uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

class Conn final : public net::Stream {
public:
    // `raw` carries the frames; `pending` are bytes already read from it behind the upgrade
    // response. `client`: frames sent are masked and frames read must not be.
    Conn(std::unique_ptr<net::Stream> raw, Bytes pending, bool client, std::uint64_t maxPayload);
    ~Conn() override;

    // One reader at a time; never hands out bytes of two frames in one call. End of stream
    // (ErrorCode::closed, "EOF") once the peer closed the WebSocket.
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> buf) override;
    // Any number of writers; each frame leaves whole.
    [[nodiscard]] Status write(ByteView data) override;
    void setReadDeadline(net::Deadline deadline) override { raw_->setReadDeadline(deadline); }
    void setWriteDeadline(net::Deadline deadline) override { raw_->setWriteDeadline(deadline); }
    // The first call sends a close frame (its failure ignored) and closes the stream beneath.
    void close() override;
    std::string remoteAddress() const override { return raw_->remoteAddress(); }
    // Reaches the TCP connection through any TLS layer.
    void setNoDelay(bool on) override { raw_->setNoDelay(on); }
    std::optional<std::size_t> unsentBytes() const override { return raw_->unsentBytes(); }

    struct Frame {
        std::uint8_t opcode = 0;
        Bytes payload;
    };
    // The next frame, checked as a WebSocket peer must be. Call with the read lock held, or
    // from a single reader.
    [[nodiscard]] Result<Frame> readFrame();
    [[nodiscard]] Status writeFrame(std::uint8_t opcode, ByteView payload);

private:
    Status readExact(std::uint8_t* out, std::size_t n);
    Status writeFrameLocked(std::uint8_t opcode, ByteView payload);

    std::unique_ptr<net::Stream> raw_;
    const bool client_;
    const std::uint64_t max_;

    std::mutex readMu_;  // taken before writeMu_ when both are needed
    Bytes pending_;      // read from raw_ and not consumed yet
    std::size_t pendingAt_ = 0;
    Bytes buf_;          // the binary frame being handed out
    std::size_t pos_ = 0;

    std::mutex writeMu_;
    Bytes out_;  // the frame being written, under writeMu_
    std::once_flag closeOnce_;
    // Set by close(): what is left of a frame already read must not answer a later read.
    std::atomic<bool> closed_{false};
};

}  // namespace brindle::relayws
