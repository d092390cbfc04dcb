// A peer's clipboard items as the receiving side of a session takes them: the input is cut
// into "clipboard" announcements, kind 6 pieces (well formed or not), refusals and sharing
// turned off and on. An item handed on is whole (the size its announcement gave, in its
// format), within the bound, and valid: UTF-8 text or a PNG signature. Refusals go to a
// stream that drops them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/engine/session_clipboard.h"
#include "core/protocol/clipboard_payload.h"
#include "core/protocol/wire_message.h"
#include "fuzz/byte_reader.h"
#include "fuzz/support.h"

using namespace brindle;
using namespace brindle::protocol;
using brindle::fuzz::require;

namespace {

// Checked here on its own, not with the code under test.
bool validUtf8(ByteView b) {
    for (std::size_t i = 0; i < b.size();) {
        const std::uint8_t c = b[i];
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        if (i + n >= b.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

const std::string kFormats[] = {std::string(clipboard::kTextFormat), std::string(clipboard::kPngFormat), "text/html"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const engine::Reporter reporter({});
    fuzz::ByteReader in(ByteView(data, size));
    // A small bound, so items stay small.
    const std::int64_t bound = 1 + in.u16();

    struct Announced {
        std::int64_t id = 0;
        std::string format;
        std::int64_t size = 0;
    } last;
    auto deliver = [&](const clipboard::Item& item) {
        require(item.format == last.format && static_cast<std::int64_t>(item.data.size()) == last.size);
        require(!item.data.empty() && static_cast<std::int64_t>(item.data.size()) <= bound);
        if (item.format == clipboard::kTextFormat) {
            require(validUtf8(item.data));
        } else {
            static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
            require(item.format == clipboard::kPngFormat && item.data.size() >= sizeof kSignature &&
                    std::equal(std::begin(kSignature), std::end(kSignature), item.data.begin()));
        }
    };
    auto conn = transport::FramedConn::create(std::make_unique<fuzz::InputStream>(ByteView()));
    engine::SessionClipboard rx(conn, in.u8() & 1, "fuzz-pc", reporter, bound, true, deliver);

    while (!in.empty()) {
        const std::uint8_t op = in.u8();
        switch (op % 5) {
        case 0: {
            auto m = messageOfType(MessageType::clipboard);
            if (in.u8() < 250) {
                m.ClipID = in.u8() % 4 + 1;
            } else {
                const std::int64_t any = in.u32();
                m.ClipID = in.u8() & 1 ? any : -any;
            }
            const std::uint8_t f = in.u8();
            m.ClipFormat = f < 240 ? kFormats[f % std::size(kFormats)] : in.text(32);
            m.ClipSize = static_cast<std::int32_t>(in.u32()) % (2 * bound + 2);
            last = {m.ClipID, m.ClipFormat, m.ClipSize};
            require(rx.handle(m));
            break;
        }
        case 1: {
            // A well-formed piece: the decoder lets nothing else through to the item.
            const std::int64_t id = in.u8() % 4 + 1;
            const std::size_t offset = in.u16() % (2 * bound + 2);
            Bytes piece = in.bytes(4096);
            if (piece.empty()) piece.push_back(in.u8());
            WireMessage m;
            m.Type = MessageType::clipboardData;
            m.Frame = clipboardChunk(id, offset, piece);
            require(rx.handle(m));
            break;
        }
        case 2: {
            WireMessage m;
            m.Type = MessageType::clipboardData;
            m.Frame = in.bytes(64);
            require(rx.handle(m));
            break;
        }
        case 3: {
            auto m = messageOfType(MessageType::clipboardRefused);
            m.ClipID = in.u8() % 4;
            m.Error = in.text(300);
            require(rx.handle(m));
            break;
        }
        default:
            rx.setSharing(in.u8() & 1);
        }
    }
    return 0;
}
