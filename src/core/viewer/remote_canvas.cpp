#include "core/viewer/remote_canvas.h"

#include <algorithm>
#include <cstring>

#include "core/lossless/codec.h"
#include "core/motion/moves.h"
#include "core/protocol/lossless_payload.h"
#include "core/protocol/move_payload.h"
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
    if (msg.Type == MessageType::moves) return applyMoves(msg.Frame);
    if (msg.Type == MessageType::lossless) return applyLossless(msg.Frame);
    return nullptr;
}

Result<std::shared_ptr<const RemoteFrame>> RemoteCanvas::applyFrame(ByteView jpeg) {
    if (jpeg.empty() || jpeg.size() > protocol::kMaxJpegSize) return nullptr;
    auto decoded = stream::decodeRemoteJPEG(jpeg);
    if (!decoded) return fail(decoded.error());
    picture_ = std::make_shared<Slot>();
    picture_->frame = std::move(*decoded);
    // Every pixel changed: no earlier picture is cheaper to bring up to date than a copy.
    spare_.reset();
    spareBehind_.clear();
    return lendPicture();
}

namespace {

// Copies the part of `r` inside the picture from `from` to `to` (both the same size).
void copyRegion(const RemoteFrame& from, RemoteFrame& to, const Rect& r) {
    const Rect c = intersect(r, makeRect(0, 0, from.Width, from.Height));
    if (isEmpty(c)) return;
    const int left = c.left, right = c.right, top = c.top, bottom = c.bottom;
    const std::size_t row = static_cast<std::size_t>(from.Width) * 4;
    const std::size_t bytes = static_cast<std::size_t>(right - left) * 4;
    for (int y = top; y < bottom; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * row + static_cast<std::size_t>(left) * 4;
        std::memcpy(to.BGRA.data() + at, from.BGRA.data() + at, bytes);
    }
}

}  // namespace

std::shared_ptr<const RemoteFrame> RemoteCanvas::lendPicture() const {
    picture_->lent.fetch_add(1, std::memory_order_relaxed);
    // The deleter keeps the slot alive, so a picture may outlive the canvas.
    return std::shared_ptr<const RemoteFrame>(&picture_->frame, [slot = picture_](const RemoteFrame*) {
        slot->lent.fetch_sub(1, std::memory_order_release);
    });
}

std::shared_ptr<RemoteCanvas::Slot> RemoteCanvas::drawTarget() {
    // Only the canvas lends pictures, under mu_: a free picture cannot be lent behind our back.
    if (picture_->free()) {
        // Nobody looks at pictures once handed over, so no spare will be needed either.
        spare_.reset();
        spareBehind_.clear();
        return picture_;
    }
    const RemoteFrame& now = picture_->frame;
    std::shared_ptr<Slot> target;
    if (spare_ && spare_->free() && spare_->frame.Width == now.Width && spare_->frame.Height == now.Height &&
        totalArea(spareBehind_) < std::int64_t(now.Width) * now.Height) {
        target = std::move(spare_);
        for (const auto& r : spareBehind_) copyRegion(now, target->frame, r);
    } else {
        target = std::make_shared<Slot>();
        target->frame = now;
    }
    spare_ = picture_;
    spareBehind_.clear();
    return target;
}

Result<std::shared_ptr<const RemoteFrame>> RemoteCanvas::applyTiles(ByteView payload) {
    std::lock_guard lk(mu_);
    auto parsed = protocol::parseBinaryTiles(payload);
    if (!parsed) return fail(parsed.error());
    if (!picture_ || picture_->frame.Width != parsed->width || picture_->frame.Height != parsed->height)
        return fail("tile update needs a full frame first");

    std::shared_ptr<Slot> slot = drawTarget();
    RemoteFrame* next = &slot->frame;
    for (const protocol::TileView& t : parsed->tiles) {
        // Straight into the picture: parsing put the tile inside it, and the decoder checks the
        // declared size against the record before decoding and writes nothing unless it decoded
        // whole, so a bad tile is skipped with the picture untouched.
        const std::size_t stride = static_cast<std::size_t>(next->Width) * 4;
        std::uint8_t* at = next->BGRA.data() + static_cast<std::size_t>(t.y) * stride + static_cast<std::size_t>(t.x) * 4;
        if (!stream::decodeRemoteJPEGInto(t.jpeg, t.w, t.h, at, stride)) continue;
        if (spare_) spareBehind_.push_back(Rect{t.x, t.y, t.x + t.w, t.y + t.h});
    }
    picture_ = std::move(slot);
    return lendPicture();
}

Result<std::shared_ptr<const RemoteFrame>> RemoteCanvas::applyMoves(ByteView payload) {
    std::lock_guard lk(mu_);
    auto parsed = protocol::parseMoves(payload);
    if (!parsed) return fail(parsed.error());
    if (!picture_ || picture_->frame.Width != parsed->width || picture_->frame.Height != parsed->height)
        return fail("tile update needs a full frame first");
    std::vector<motion::Move> moves;
    moves.reserve(parsed->moves.size());
    for (const auto& r : parsed->moves) moves.push_back(motion::fromRecord(r));
    // The target holds the current picture whole, so the moves read what the host moved.
    std::shared_ptr<Slot> next = drawTarget();
    motion::applyMoves(next->frame, moves);
    if (spare_)
        for (const auto& m : moves) spareBehind_.push_back(m.dst());
    picture_ = std::move(next);
    return lendPicture();
}

Result<std::shared_ptr<const RemoteFrame>> RemoteCanvas::applyLossless(ByteView payload) {
    std::lock_guard lk(mu_);
    auto parsed = protocol::parseLosslessTiles(payload);
    if (!parsed) return fail(parsed.error());
    if (!picture_ || picture_->frame.Width != parsed->width || picture_->frame.Height != parsed->height)
        return fail("tile update needs a full frame first");
    std::shared_ptr<Slot> slot = drawTarget();
    RemoteFrame* next = &slot->frame;
    const std::size_t stride = static_cast<std::size_t>(next->Width) * 4;
    for (const protocol::LosslessTileView& t : parsed->tiles) {
        std::uint8_t* at = next->BGRA.data() + static_cast<std::size_t>(t.y) * stride + static_cast<std::size_t>(t.x) * 4;
        // The decoder writes nothing unless the whole rectangle decoded.
        if (!lossless::decodeBGRA(t.method, t.body, t.w, t.h, at, stride)) continue;
        if (spare_) spareBehind_.push_back(Rect{t.x, t.y, t.x + t.w, t.y + t.h});
    }
    picture_ = std::move(slot);
    return lendPicture();
}

std::shared_ptr<const RemoteFrame> RemoteCanvas::current() const {
    std::lock_guard lk(mu_);
    if (!picture_) return nullptr;
    return lendPicture();
}

void RemoteCanvas::reset() {
    std::lock_guard lk(mu_);
    picture_.reset();
    spare_.reset();
    spareBehind_.clear();
}

}  // namespace brindle::viewer
