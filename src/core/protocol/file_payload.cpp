/*
 * Reads and writes the file-data payload. A sender can build a whole payload from separate data or
 * put just the header before data already in its buffer; the parser returns a view that borrows
 * the received bytes.
 */
#include "core/protocol/file_payload.h"

#include "core/protocol/binary_fields.h"

namespace brindle::protocol {

namespace {

// Starts at the highest byte and shifts down to the lowest, so 01 02 followed by six zeros gives
// 0x0201, or 513.
std::uint64_t u64At(ByteView b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

void putLE(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Result<FileChunk> parseFileChunk(ByteView payload) {
    // A payload of just the header is refused too, as a chunk carries at least one byte. This also
    // keeps the subtraction below from wrapping.
    if (payload.size() <= kFilePayloadHeaderSize || payload[0] != kFilePayloadKind)
        return fail("file data payload is too short");
    if (payload.size() - kFilePayloadHeaderSize > kMaxFileChunk) return fail("file data payload is too long");
    FileChunk c;
    c.transfer = u64At(payload, 1);
    c.index = static_cast<std::uint32_t>(binary::u32At(payload, 9));
    c.offset = u64At(payload, 13);
    c.data = payload.subspan(kFilePayloadHeaderSize);
    if (c.transfer == 0) return fail("file data payload names no transfer");
    return c;
}

// Overwrites exactly kFilePayloadHeaderSize bytes at the pointer. The field order must stay the
// same here, in fileChunkPayload() and in parseFileChunk().
void putFileChunkHeader(std::uint8_t* at, std::uint64_t transfer, std::uint32_t index, std::uint64_t offset) {
    Bytes header;
    header.reserve(kFilePayloadHeaderSize);
    header.push_back(kFilePayloadKind);
    putLE(header, transfer, 8);
    putLE(header, index, 4);
    putLE(header, offset, 8);
    std::copy(header.begin(), header.end(), at);
}

Bytes fileChunkPayload(std::uint64_t transfer, std::uint32_t index, std::uint64_t offset, ByteView data) {
    Bytes out;
    out.reserve(kFilePayloadHeaderSize + data.size());
    out.push_back(kFilePayloadKind);
    putLE(out, transfer, 8);
    putLE(out, index, 4);
    putLE(out, offset, 8);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace brindle::protocol
