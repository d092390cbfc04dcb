#include "core/viewer/cursor_cache.h"

#include <algorithm>

namespace brindle::viewer {

std::shared_ptr<const stream::CursorImage> CursorCache::define(const protocol::CursorShapeView& shape) {
    auto image = std::make_shared<stream::CursorImage>();
    image->width = shape.width;
    image->height = shape.height;
    image->hotX = shape.hotX;
    image->hotY = shape.hotY;
    image->argb.resize(std::size_t(shape.width) * shape.height);
    for (std::size_t i = 0; i < image->argb.size(); ++i) {
        const auto* p = shape.pixels.data() + i * 4;
        image->argb[i] = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                         std::uint32_t(p[3]) << 24;
    }
    std::erase_if(held_, [&](const Held& h) { return h.id == shape.id; });
    held_.push_back({shape.id, image});
    if (held_.size() > protocol::kCursorCacheSize) held_.pop_front();
    current_ = shape.id;
    return image;
}

std::shared_ptr<const stream::CursorImage> CursorCache::use(std::int64_t id) {
    auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.id == id; });
    if (it == held_.end()) return nullptr;
    current_ = it->id;
    return it->image;
}

}  // namespace brindle::viewer
