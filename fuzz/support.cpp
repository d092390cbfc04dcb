/*
 * Plays a fixed input as the peer's side of a connection and keeps one configuration store per
 * name for the life of the process. A write can rewrite the input not yet read, which lets a reply
 * depend on what was sent.
 */
#include "fuzz/support.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace brindle::fuzz {

Result<std::size_t> InputStream::read(std::span<std::uint8_t> buf) {
    std::lock_guard lock(mu_);
    if (closed_) return fail("use of closed connection", ErrorCode::closed);
    // With 10 bytes, a chunk of 4 and a large buffer, reads give 4, 4 and 2, then fail as closed.
    std::size_t n = std::min(buf.size(), input_.size() - at_);
    if (chunk_ > 0) n = std::min(n, chunk_);
    if (n == 0) return fail("EOF", ErrorCode::closed);
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(at_), n, buf.begin());
    at_ += n;
    return n;
}

Status InputStream::write(ByteView data) {
    if (closed_) return fail("use of closed connection", ErrorCode::closed);
    std::lock_guard lock(mu_);
    if (onWrite) {
        Bytes unread(input_.begin() + static_cast<std::ptrdiff_t>(at_), input_.end());
        onWrite(data, unread);
        // The callback saw only the unread tail, so the position restarts at 0. It must not read
        // or write this stream, whose mutex is already held.
        input_ = std::move(unread);
        at_ = 0;
    }
    return ok();
}

Result<std::unique_ptr<net::Stream>> InputNetwork::dial(const std::string&, net::Deadline, OneShot*) {
    // The first dial moves the stream out, so later ones are refused.
    if (!stream_) return fail("connection refused");
    return std::move(stream_);
}

Result<std::unique_ptr<net::Listener>> InputNetwork::listen(const std::string&, int) {
    return fail("no listening here");
}

namespace {

struct Scratch {
    std::filesystem::path dir;
    std::unique_ptr<config::ConfigStore> store;
    ~Scratch() {
        // The store goes before the folder its files are in.
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

std::filesystem::path scratchFolder() {
    // mkdtemp() fills in the name in place, so this must be a writable array.
    char dir[] = "/tmp/brindle-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("no scratch folder");
    return dir;
}

config::ConfigStore& scratchStore(const std::string& name) {
    // Declared before the stores that point to it, so it is destroyed after them.
    static PlainProtector protector;
    static std::map<std::string, Scratch> stores;
    Scratch& slot = stores[name];
    if (!slot.store) {
        slot.dir = scratchFolder();
        config::ConfigOptions o;
        o.directory = slot.dir / "config";
        o.protector = &protector;
        o.hostName = name;
        auto store = config::ConfigStore::NewConfigStore(std::move(o));
        if (!store) throw std::runtime_error(store.error().message());
        slot.store = std::move(*store);
    }
    return *slot.store;
}

}  // namespace brindle::fuzz
