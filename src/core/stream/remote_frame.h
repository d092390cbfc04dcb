#pragma once
// One decoded picture of the remote screen. Shared read-only between the receiving thread and
// the painter, so it is never changed once handed over.
#include <cstdint>
#include <vector>

namespace brindle {

struct RemoteFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // BGRA, top row first, width * 4 bytes a row
};

}  // namespace brindle
