// Bytes from a peer through the framed receive path: the length prefix against either limit,
// reads in pieces, and the message parser. Whatever parses can be written out and read back.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/protocol/wire_message.h"
#include "core/transport/framed_conn.h"
#include "fuzz/support.h"

using namespace brindle;
using namespace brindle::protocol;
using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: the limit before or after admission, and how the bytes arrive.
    const bool admitted = data[0] & 1;
    const std::size_t chunk = (data[0] >> 1) % 8;
    auto conn = transport::FramedConn::create(std::make_unique<fuzz::InputStream>(ByteView(data + 1, size - 1), chunk));
    conn->setReceiveLimit(admitted ? transport::kMaxMessageSize : transport::kPreAdmissionMessageLimit);
    for (;;) {
        auto msg = conn->receive();
        if (!msg) break;
        if (msg->Type == MessageType::frame || msg->Type == MessageType::tiles) continue;
        auto again = decodeWireJSON(encodeWireMessage(*msg));
        require(again.has_value() && *again == *msg);
    }
    conn->close();
    return 0;
}
