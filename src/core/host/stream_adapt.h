#pragma once
// How the host adapts JPEG quality and capture size to how fast its parts leave.
#include <cstdint>

namespace brindle::host {

// Quality and capture size follow the duration of the last part write.
struct StreamAdapt {
    std::int64_t quality = 85;
    std::int64_t widthLimit = 1920;
    std::int64_t heightLimit = 1080;
    void note(std::int64_t lastWriteNs, std::int64_t bytesOffered);
};

}  // namespace brindle::host
