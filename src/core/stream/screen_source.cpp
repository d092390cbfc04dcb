#include "core/stream/screen_source.h"

#include <algorithm>

namespace brindle::stream {

std::pair<std::int64_t, std::int64_t> fitSize(std::int64_t sw, std::int64_t sh, std::int64_t mw, std::int64_t mh) {
    if (sw < 1 || sh < 1 || mw < 1 || mh < 1 || (mw >= sw && mh >= sh)) return {sw, sh};
    std::int64_t tw = mw;
    std::int64_t th = mw * sh / sw;
    if (th > mh) {
        tw = mh * sw / sh;
        th = mh;
    }
    return {std::max<std::int64_t>(tw, 1), std::max<std::int64_t>(th, 1)};
}

std::vector<Monitor> ScreenSource::monitors() {
    const Rect whole = desktop();
    if (isEmpty(whole)) return {};
    return {Monitor{"", whole, true}};
}

Rect ScreenSource::desktop() {
    auto [w, h] = screenSize();
    if (w < 1 || h < 1) return {};
    return sizedRect(0, 0, static_cast<int>(w), static_cast<int>(h));
}

}  // namespace brindle::stream
