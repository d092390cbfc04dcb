/*
 * Reads and writes one chunk of a clipboard item. The parser returns a view into the caller's
 * buffer, which must outlive it, while the writer copies the data.
 */
#include "core/protocol/clipboard_payload.h"

#include "core/protocol/binary_fields.h"

namespace brindle::protocol {

Result<ClipboardChunkView> parseClipboardChunk(ByteView payload) {
    // The size test comes first, so an empty payload is refused before its kind byte is read.
    if (payload.size() < kClipboardChunkHeaderSize || payload[0] != kClipboardPayloadKind)
        return fail("clipboard payload: too short");
    ClipboardChunkView v;
    v.id = static_cast<std::int64_t>(binary::u32At(payload, 1));
    v.offset = binary::u32At(payload, 5);
    v.data = payload.subspan(kClipboardChunkHeaderSize);
    if (v.id == 0) return fail("clipboard payload: id 0");
    if (v.data.empty() || v.data.size() > kMaxClipboardChunk) return fail("clipboard payload: bad length");
    return v;
}

// Checks nothing: callers keep the id nonzero and the data within 1 to kMaxClipboardChunk bytes,
// or parseClipboardChunk() refuses the result.
Bytes clipboardChunk(std::int64_t id, std::size_t offset, ByteView data) {
    Bytes out;
    out.reserve(kClipboardChunkHeaderSize + data.size());
    out.push_back(kClipboardPayloadKind);
    binary::putU32(out, static_cast<std::size_t>(id));
    binary::putU32(out, offset);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace brindle::protocol
