/*
 * Lowers quality, then capture size, when a part write takes over 50 ms, and raises them when it
 * takes under 20 ms with few bytes offered; anything between changes nothing.
 */
#include "core/host/stream_adapt.h"

#include <algorithm>

namespace brindle::host {

void StreamAdapt::note(std::int64_t w, std::int64_t b) {
    if (w <= 0) return;
    if (w > 80'000'000) {
        // From 85, slow writes give 75, 65, 55, then 45, which becomes 64 at 1280x720.
        quality -= 10;
        if (quality < 52) {
            quality = 64;
            if (widthLimit > 1280) {
                widthLimit = 1280;
                heightLimit = 720;
            } else if (widthLimit > 1024) {
                widthLimit = 1024;
                heightLimit = 576;
            } else {
                quality = 52;  // the smallest size is reached
            }
        }
    } else if (w > 50'000'000) {
        quality = std::max<std::int64_t>(quality - 6, 52);
    } else if (w < 20'000'000 && b < 49'152) {
        if (quality < 92) {
            quality += 3;
        } else if (widthLimit < 1920) {
            // Size returns to the top in one step, once quality has reached 92.
            widthLimit = 1920;
            heightLimit = 1080;
        }
    }
}

}  // namespace brindle::host
