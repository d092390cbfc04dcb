#pragma once
// One decoded picture of the remote screen. Shared read-only between the receiving thread and
// the painter, so it is never changed once handed over.
#include <cstdint>
#include <vector>

namespace brindle::stream {

struct RemoteFrame {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> BGRA;  // top row first, Width * 4 bytes a row, alpha 255
};

}  // namespace brindle::stream
