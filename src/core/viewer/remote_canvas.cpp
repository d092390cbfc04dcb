#include "core/viewer/remote_canvas.h"

#include "core/protocol/tile_payload.h"
#include "core/stream/tile_codec.h"

namespace brindle::viewer {

using protocol::MessageType;

Result<std::shared_ptr<const RemoteFrame>> RemoteCanvas::applyMessage(const protocol::WireMessage& msg) {
    if (msg.Type == MessageType::frame) {
        std::lock_guard lk(mu_);
        return applyFrame(msg.Frame);
    }
    if (msg.Type == MessageType::tiles) return applyTiles(msg.Frame);
    return nullptr;
}

Result<std::shared_ptr<const RemoteFrame>> RemoteCanvas::applyFrame(ByteView jpeg) {
    if (jpeg.empty() || jpeg.size() > protocol::kMaxJpegSize) return nullptr;
    auto decoded = stream::decodeRemoteJPEG(jpeg);
    if (!decoded) return fail(decoded.error());
    picture_ = std::make_shared<const RemoteFrame>(std::move(*decoded));
    return picture_;
}

Result<std::shared_ptr<const RemoteFrame>> RemoteCanvas::applyTiles(ByteView payload) {
    std::lock_guard lk(mu_);
    auto parsed = protocol::parseBinaryTiles(payload);
    if (!parsed) return fail(parsed.error());
    if (!picture_ || picture_->Width != parsed->width || picture_->Height != parsed->height)
        return fail("tile update needs a full frame first");

    auto next = std::make_shared<RemoteFrame>(*picture_);
    for (const protocol::TileView& t : parsed->tiles) {
        // The size check comes before decoding: a tile is only ever as large as its record.
        auto size = stream::jpegSize(t.jpeg);
        if (!size || size->width != t.w || size->height != t.h) continue;
        auto tile = stream::decodeRemoteJPEG(t.jpeg);
        if (!tile) continue;
        stream::blitBGRA(next->BGRA, next->Width, next->Height, t.x, t.y, *tile);
    }
    picture_ = std::move(next);
    return picture_;
}

std::shared_ptr<const RemoteFrame> RemoteCanvas::current() const {
    std::lock_guard lk(mu_);
    return picture_;
}

void RemoteCanvas::reset() {
    std::lock_guard lk(mu_);
    picture_.reset();
}

}  // namespace brindle::viewer
