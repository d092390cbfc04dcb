// Arbitrary bytes through the path every received screen update takes: the payload decoder of
// a session with every feature on (so moves, lossless tiles and pointer shapes are read too),
// then a canvas that already holds a small picture, so tile sets reach the tile code; a
// pointer shape goes into the controller's shape cache instead.
#include <cstddef>
#include <cstdint>

#include "core/protocol/cursor_payload.h"
#include "core/protocol/wire_message.h"
#include "core/stream/image.h"
#include "core/stream/tile_codec.h"
#include "core/viewer/cursor_cache.h"
#include "core/viewer/remote_canvas.h"
#include "fuzz/support.h"

namespace {

using namespace brindle;
using namespace brindle::protocol;
using namespace brindle::stream;
using namespace brindle::viewer;
using brindle::fuzz::require;

// The seeds in fuzz/corpus are tile sets for this size.
constexpr int kWidth = 64, kHeight = 48;

const WireMessage& firstFrame() {
    static const WireMessage msg = [] {
        RGBAImage img;
        img.resize(kWidth, kHeight);
        for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 13 / 7);
        WireMessage m;
        m.Type = MessageType::frame;
        m.Frame = encodeJPEG(img.view(), 80).value();
        return m;
    }();
    return msg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SessionProtocol everything{ProtocolVersion::v2, FeatureSet::all()};
    auto msg = decodeWirePayload(ByteView(data, size), everything);
    if (!msg) return 0;
    if (msg->Type == MessageType::cursorShape) {
        // A pointer shape that passed the decoder is one the controller's cache can hold.
        auto shape = parseCursorShape(msg->Frame);
        require(shape.has_value());
        CursorCache cache;
        auto image = cache.define(*shape);
        require(image && cache.currentID() == shape->id && cache.use(shape->id) == image);
        require(image->argb.size() == static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height));
        require(image->hotX < image->width && image->hotY < image->height && image->width <= kMaxCursorSide);
        for (std::uint32_t p : image->argb) {
            const std::uint32_t a = p >> 24;
            require(((p >> 16) & 0xFF) <= a && ((p >> 8) & 0xFF) <= a && (p & 0xFF) <= a);
        }
        return 0;
    }

    RemoteCanvas canvas;
    auto primed = canvas.applyMessage(firstFrame());
    require(primed && *primed);
    const std::shared_ptr<const RemoteFrame> before = *primed;
    const Bytes beforePixels = before->BGRA;

    auto got = canvas.applyMessage(*msg);
    // Frames handed out are never written again, whatever came after them.
    require(before->BGRA == beforePixels);
    if (!got || !*got) {
        require(canvas.current() == before);
        return 0;
    }
    const RemoteFrame& f = **got;
    require(canvas.current() == *got);
    require(f.Width >= 1 && f.Width <= kMaxFrameDimension && f.Height >= 1 && f.Height <= kMaxFrameDimension);
    require(f.BGRA.size() == static_cast<std::size_t>(f.Width) * static_cast<std::size_t>(f.Height) * 4);
    if (msg->Type != MessageType::frame) require(f.Width == kWidth && f.Height == kHeight);
    return 0;
}
