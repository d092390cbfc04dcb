#pragma once
#include <cstdint>

namespace brindle {

// A screen region in pixels; right and bottom are exclusive.
struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace brindle
