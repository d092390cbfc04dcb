#pragma once
// An owning Stream that forwards to a shared one, so that someone else (the engine closing a
// handshake, a test examining its end) keeps a hold on the same stream.
#include <functional>
#include <memory>
#include <utility>

#include "core/net/stream.h"

namespace brindle::net {

class ForwardingStream final : public Stream {
public:
    // `onRelease`, when given, runs when this handle is destroyed.
    explicit ForwardingStream(std::shared_ptr<Stream> inner, std::function<void()> onRelease = {})
        : inner_(std::move(inner)), onRelease_(std::move(onRelease)) {}
    ~ForwardingStream() override {
        if (onRelease_) onRelease_();
    }
    ForwardingStream(const ForwardingStream&) = delete;
    ForwardingStream& operator=(const ForwardingStream&) = delete;

    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> buf) override { return inner_->read(buf); }
    Status write(ByteView data) override { return inner_->write(data); }
    void setReadDeadline(Deadline d) override { inner_->setReadDeadline(d); }
    void setWriteDeadline(Deadline d) override { inner_->setWriteDeadline(d); }
    void close() override { inner_->close(); }
    std::string remoteAddress() const override { return inner_->remoteAddress(); }
    void setNoDelay(bool on) override { inner_->setNoDelay(on); }
    void setKeepAlive(const KeepAlive& k) override { inner_->setKeepAlive(k); }
    std::optional<std::size_t> unsentBytes() const override { return inner_->unsentBytes(); }

private:
    std::shared_ptr<Stream> inner_;
    std::function<void()> onRelease_;
};

}  // namespace brindle::net
