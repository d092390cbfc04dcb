/*
 * Repeats short reads until the buffer is full; after an error, bytes already read stay in it.
 */
#include "core/net/stream.h"

namespace brindle::net {

Status readFull(Stream& s, std::span<std::uint8_t> buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        auto n = s.read(buf.subspan(done));
        if (!n) return fail(n.error());
        done += *n;
    }
    return ok();
}

}  // namespace brindle::net
