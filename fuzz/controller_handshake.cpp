// The controller's side of a handshake against whatever a host sends: the challenge with its
// identity, then the reply to the hello, through the PAKE the host's share and confirmation
// and the reply to the "confirm". The host's certificate is the one a real host of that
// identity presents.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/engine/controller_handshake.h"
#include "fuzz/support.h"

using namespace brindle;
using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static config::ConfigStore& store = fuzz::scratchStore("ctrl-pc");
    static const engine::Reporter reporter({});
    static const std::vector<Bytes> hostCertificate = fuzz::scratchStore("host-pc").Identity().certificate.chain;

    // The first byte: bit 1 pairing with a code, else reconnecting as trusted; bit 0 at v2; bit 2
    // to require secure pairing.
    if (size == 0) return 0;
    engine::ControllerHandshakeInput in;
    in.code = data[0] & 2 ? "123456" : "";
    if (data[0] & 1) {
        in.version = protocol::ProtocolVersion::v2;
        in.features = protocol::FeatureSet::all();
    }
    in.channelBinding = fuzz::kChannelBinding;
    in.requireSecurePairing = data[0] & 4;
    in.address = "192.0.2.9:56321";
    in.peerCertificates = hostCertificate;
    in.replyTimeout = 2s;
    auto conn = transport::FramedConn::create(std::make_unique<fuzz::InputStream>(ByteView(data + 1, size - 1)));
    (void)engine::runControllerHandshake(*conn, in, store, reporter);
    conn->close();
    return 0;
}
