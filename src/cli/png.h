#pragma once
#include <filesystem>

#include "core/base/error.h"
#include "core/stream/remote_frame.h"

namespace brindle::cli {

// Writes the frame as an 8-bit RGB PNG.
[[nodiscard]] Status writePNG(const std::filesystem::path& path, const stream::RemoteFrame& frame);

// Binary PPM (P6) when the name ends in .ppm, PNG otherwise. The picture is written beside the
// path and renamed into place, so a reader never meets half a file.
[[nodiscard]] Status writePicture(const std::filesystem::path& path, const stream::RemoteFrame& frame);

}  // namespace brindle::cli
