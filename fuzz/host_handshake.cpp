// The host's side of a handshake against whatever a stranger sends after the challenge: the
// hello, and through the PAKE its share and then the "confirm". Nobody gets in: without the
// pairing code or a trusted key nothing is admitted.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/engine/host_handshake.h"
#include "fuzz/support.h"

using namespace brindle;
using namespace std::chrono_literals;
using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static config::ConfigStore& store = fuzz::scratchStore("host-pc");
    static const engine::Reporter reporter({});
    static engine::PairCodeKeeper keeper(reporter);
    static const bool coded = keeper.generate().has_value();
    require(coded);

    // The first byte: bit 0 for a session at v2 (with every feature), else v1; bit 1 to require
    // secure pairing.
    if (size == 0) return 0;
    // Each input starts unlocked, or five wrong guesses would keep later ones from the exchange.
    keeper.guard().success();
    auto conn = transport::FramedConn::create(std::make_unique<fuzz::InputStream>(ByteView(data + 1, size - 1)));
    engine::HostHandshakeEnv env{store, keeper, reporter, [] { return std::pair<std::int64_t, std::int64_t>{1920, 1080}; }};
    env.helloTimeout = 2s;
    if (data[0] & 1) {
        env.version = protocol::ProtocolVersion::v2;
        env.features = protocol::FeatureSet::all();
    }
    env.channelBinding = fuzz::kChannelBinding;
    env.requireSecurePairing = data[0] & 2;
    auto admitted = engine::runHostHandshake(*conn, "192.0.2.7:50000", env);
    require(!admitted.has_value());
    conn->close();
    return 0;
}
