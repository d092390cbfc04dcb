#include "core/stream/cursor_source.h"

#include <algorithm>

#include "core/protocol/cursor_payload.h"

namespace brindle::stream {

std::shared_ptr<const CursorImage> boundedCursor(CursorImage image) {
    if (image.width < 1 || image.height < 1 || image.argb.size() != std::size_t(image.width) * image.height)
        return nullptr;
    for (std::uint32_t& p : image.argb) {
        const std::uint32_t a = p >> 24;
        const auto channel = [&](int shift) { return std::min((p >> shift) & 0xFFu, a) << shift; };
        p = (a << 24) | channel(16) | channel(8) | channel(0);
    }
    image.hotX = std::clamp(image.hotX, 0, image.width - 1);
    image.hotY = std::clamp(image.hotY, 0, image.height - 1);
    constexpr int side = protocol::kMaxCursorSide;
    if (image.width <= side && image.height <= side) return std::make_shared<const CursorImage>(std::move(image));
    // A window of at most side × side that keeps the hot spot near its middle.
    const int w = std::min(image.width, side), h = std::min(image.height, side);
    const int x0 = std::clamp(image.hotX - w / 2, 0, image.width - w);
    const int y0 = std::clamp(image.hotY - h / 2, 0, image.height - h);
    CursorImage cut;
    cut.width = w;
    cut.height = h;
    cut.hotX = image.hotX - x0;
    cut.hotY = image.hotY - y0;
    cut.argb.reserve(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto row = image.argb.begin() + std::ptrdiff_t(y0 + y) * image.width + x0;
        cut.argb.insert(cut.argb.end(), row, row + w);
    }
    return std::make_shared<const CursorImage>(std::move(cut));
}

}  // namespace brindle::stream
