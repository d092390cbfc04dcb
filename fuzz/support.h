#pragma once
// What the fuzz targets share: a stream that plays the fuzzer's bytes as what the peer sent,
// a network that dials it, and stores on a scratch folder.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/bytes.h"
#include "core/config/config_store.h"
#include "core/config/key_protector.h"
#include "core/net/stream.h"

namespace brindle::fuzz {

// What stands for the TLS exporter value on the fuzzers' plain streams, on both sides alike.
inline const Bytes kChannelBinding(32, 0x5e);

// A broken invariant is a crash, so the fuzzer keeps the input.
inline void require(bool ok) {
    if (!ok) __builtin_trap();
}

// Reads give the input, in pieces of at most `chunk` bytes (0: as much as asked), then end
// of stream. Writes go to `onWrite`, if set, and are otherwise dropped.
class InputStream final : public net::Stream {
public:
    explicit InputStream(ByteView input, std::size_t chunk = 0) : input_(input.begin(), input.end()), chunk_(chunk) {}

    Result<std::size_t> read(std::span<std::uint8_t> buf) override;
    Status write(ByteView data) override;
    void setReadDeadline(net::Deadline) override {}
    void setWriteDeadline(net::Deadline) override {}
    void close() override { closed_ = true; }
    std::string remoteAddress() const override { return "192.0.2.7:50000"; }

    // Called under the stream's lock; may replace what is still to be read.
    std::function<void(ByteView written, Bytes& unread)> onWrite;

private:
    std::mutex mu_;
    Bytes input_;
    std::size_t at_ = 0;
    const std::size_t chunk_;
    std::atomic<bool> closed_{false};
};

// Every dial connects to the stream given.
class InputNetwork final : public net::Network {
public:
    explicit InputNetwork(std::unique_ptr<net::Stream> stream) : stream_(std::move(stream)) {}
    using net::Network::dial;
    Result<std::unique_ptr<net::Stream>> dial(const std::string& address, net::Deadline deadline,
                                              OneShot* cancel) override;
    Result<std::unique_ptr<net::Listener>> listen(const std::string& host, int port) override;

private:
    std::unique_ptr<net::Stream> stream_;
};

// Keys "protected" as they are: nothing here is secret.
class PlainProtector final : public config::KeyProtector {
public:
    Result<Bytes> protect(ByteView data) const override { return Bytes(data.begin(), data.end()); }
    Result<Bytes> unprotect(ByteView data) const override { return Bytes(data.begin(), data.end()); }
};

// A new folder under /tmp; the caller removes it.
std::filesystem::path scratchFolder();

// A store with a fresh identity in a scratch folder that lives, and is removed, with the process.
config::ConfigStore& scratchStore(const std::string& name);

}  // namespace brindle::fuzz
