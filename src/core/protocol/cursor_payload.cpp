/*
 * Converts a pointer image between its wire payload and its fields. The parser checks the header,
 * then the exact length, then each pixel, and each step relies on the ones before it. Its result
 * borrows the payload's bytes, so the payload must outlive it.
 */
#include "core/protocol/cursor_payload.h"

#include <string>

#include "core/protocol/binary_fields.h"

namespace brindle::protocol {

using binary::putU16;
using binary::u16At;

namespace {

std::string cursorNum(std::size_t v) { return std::to_string(v); }

}  // namespace

Result<CursorShapeView> parseCursorShape(ByteView payload) {
    if (payload.size() < kCursorPayloadHeaderSize)
        return fail("cursor payload: " + cursorNum(payload.size()) + " bytes, shorter than its 11-byte header");
    if (payload[0] != kCursorPayloadKind) return fail("cursor payload: kind " + cursorNum(payload[0]) + ", not 5");
    CursorShapeView v;
    v.id = u16At(payload, 1);
    v.width = u16At(payload, 3);
    v.height = u16At(payload, 5);
    v.hotX = u16At(payload, 7);
    v.hotY = u16At(payload, 9);
    // A 16-bit field cannot exceed kMaxCursorID, so 0 is the one id left to refuse.
    if (v.id < 1) return fail("cursor payload: id 0");
    if (v.width < 1 || v.width > kMaxCursorSide || v.height < 1 || v.height > kMaxCursorSide)
        return fail("cursor payload: size " + cursorNum(v.width) + "x" + cursorNum(v.height) + " is outside 1..256");
    if (v.hotX >= v.width || v.hotY >= v.height)
        return fail("cursor payload: hot spot " + cursorNum(v.hotX) + "," + cursorNum(v.hotY) + " is outside the image");
    // The sides are at most 256 by now, so the product cannot overflow. A 32x32 image needs 11 +
    // 4096 = 4107 bytes.
    const std::size_t need = kCursorPayloadHeaderSize + std::size_t(v.width) * std::size_t(v.height) * 4;
    if (payload.size() != need)
        return fail("cursor payload: " + cursorNum(payload.size()) + " bytes, a " + cursorNum(v.width) + "x" + cursorNum(v.height) +
                    " image needs " + cursorNum(need));
    v.pixels = payload.subspan(kCursorPayloadHeaderSize);
    // The exact length makes the pixel bytes a multiple of 4, so at + 3 stays in bounds. Alpha is
    // the fourth byte; with alpha 128, a channel of 129 is refused.
    for (std::size_t at = 0; at < v.pixels.size(); at += 4) {
        const std::uint8_t a = v.pixels[at + 3];
        if (v.pixels[at] > a || v.pixels[at + 1] > a || v.pixels[at + 2] > a)
            return fail("cursor payload: pixel " + cursorNum(at / 4) + " is not premultiplied");
    }
    return v;
}

Bytes marshalCursorShape(int id, int width, int height, int hotX, int hotY, std::span<const std::uint32_t> argb) {
    Bytes out;
    out.reserve(kCursorPayloadHeaderSize + argb.size() * 4);
    out.push_back(kCursorPayloadKind);
    putU16(out, id);
    putU16(out, width);
    putU16(out, height);
    putU16(out, hotX);
    putU16(out, hotY);
    // Low byte first turns 0xAARRGGBB into B, G, R, A: 0x80402010 is written as 10 20 40 80.
    for (std::uint32_t p : argb)
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(p >> shift));
    return out;
}

}  // namespace brindle::protocol
