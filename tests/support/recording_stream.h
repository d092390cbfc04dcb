#pragma once
// A stream that keeps a copy of everything read through it, for tests and seeds that need the
// exact bytes a peer sent.
#include <memory>
#include <mutex>

#include "core/net/stream.h"

namespace brindle::testing {

class RecordingStream final : public net::Stream {
public:
    explicit RecordingStream(std::unique_ptr<net::Stream> inner) : inner_(std::move(inner)) {}
    Result<std::size_t> read(std::span<std::uint8_t> buf) override {
        auto n = inner_->read(buf);
        if (n) {
            std::lock_guard lock(mu_);
            seen_.insert(seen_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
        }
        return n;
    }
    Status write(ByteView data) override { return inner_->write(data); }
    void setReadDeadline(net::Deadline d) override { inner_->setReadDeadline(d); }
    void setWriteDeadline(net::Deadline d) override { inner_->setWriteDeadline(d); }
    void close() override { inner_->close(); }
    std::string remoteAddress() const override { return inner_->remoteAddress(); }
    // Everything read so far.
    Bytes seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    std::unique_ptr<net::Stream> inner_;
    std::mutex mu_;
    Bytes seen_;
};

}  // namespace brindle::testing
