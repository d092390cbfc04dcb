// A relay's answer to the WebSocket upgrade, then its frames. "@ACCEPT@" in the input stands
// for the accept value of the key the client sent, so inputs can get past the upgrade.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/relayws/dial.h"
#include "fuzz/support.h"

using namespace brindle;

namespace {

void substituteAccept(ByteView request, Bytes& unread) {
    const std::string text(request.begin(), request.end());
    const std::string name = "Sec-Websocket-Key: ";
    auto at = text.find(name);
    if (at == std::string::npos) return;
    at += name.size();
    const std::string accept = relayws::acceptValue(text.substr(at, text.find("\r\n", at) - at));
    const std::string marker = "@ACCEPT@";
    std::string rest(unread.begin(), unread.end());
    for (auto m = rest.find(marker); m != std::string::npos; m = rest.find(marker, m + accept.size()))
        rest.replace(m, marker.size(), accept);
    unread.assign(rest.begin(), rest.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto stream = std::make_unique<fuzz::InputStream>(ByteView(data, size));
    bool requested = false;
    stream->onWrite = [&](ByteView written, Bytes& unread) {
        if (!requested) substituteAccept(written, unread);
        requested = true;
    };
    fuzz::InputNetwork network(std::move(stream));
    relayws::DialOptions options;
    options.maxPayload = 1 << 20;
    auto conn = relayws::DialContext(network, "ws://relay.example:8080/relay", options);
    if (!conn) return 0;
    std::uint8_t buf[4096];
    while ((*conn)->read(buf)) {
    }
    (*conn)->close();
    return 0;
}
