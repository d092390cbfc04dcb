// WebSocket frames as either end reads them: a client must see them unmasked, a server
// masked; pings are answered and a close echoed while reading.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/relayws/conn.h"
#include "fuzz/support.h"

using namespace brindle;
using brindle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: which end reads, whether frames or the byte stream, and the piece size.
    const bool client = data[0] & 1;
    const bool frames = data[0] & 2;
    const std::size_t chunk = (data[0] >> 2) % 8;
    constexpr std::uint64_t kMax = 1 << 16;
    relayws::Conn conn(std::make_unique<fuzz::InputStream>(ByteView(data + 1, size - 1), chunk), {}, client, kMax);
    if (frames) {
        while (auto f = conn.readFrame()) require(f->payload.size() <= kMax);
    } else {
        std::uint8_t buf[1024];
        while (auto n = conn.read(buf)) require(*n <= sizeof buf);
    }
    conn.close();
    return 0;
}
