#pragma once
// JPEG for screen updates: the host encodes whole frames and changed tiles, the controller
// decodes them into BGRA pictures.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/rect.h"
#include "core/stream/image.h"
#include "core/stream/remote_frame.h"
#include "core/protocol/tile_payload.h"

namespace brindle::stream {

using protocol::EncodedTile;
using protocol::kMaxFrameDimension;
using protocol::kMaxJpegSize;

inline constexpr int kMinJPEGQuality = 52;
inline constexpr int kMaxJPEGQuality = 95;

int clampJPEGQuality(int quality);

// Baseline JPEG, 4:2:0, alpha ignored. While the result is larger than `sizeLimit` and the
// quality above the minimum, it is encoded again 10 quality steps lower; the last attempt is
// returned whatever its size. Errors carry the codec's message.
[[nodiscard]] Result<Bytes> encodeJPEG(ImageView image, int quality, std::size_t sizeLimit = kMaxJpegSize);

// Each rectangle (which must lie inside the image) as its own JPEG, in order. The first failure
// ends the call.
[[nodiscard]] Result<std::vector<EncodedTile>> encodeTiles(ImageView image, std::span<const Rect> rects, int quality);

// Decodes to BGRA with opaque alpha. The header is checked first: a picture declaring a side
// outside 1..kMaxFrameDimension is refused before any pixel memory is allocated. Colour pictures
// are converted from the decoder's planes by `ycbcrToBGRA`, so the pixels do not depend on the
// decoder's own upsampling.
[[nodiscard]] Result<RemoteFrame> decodeRemoteJPEG(ByteView jpeg);
// The same into a picture that already exists: `jpeg` must declare exactly width × height, and
// its pixels go to `dst`, BGRA rows `stride` bytes apart. `dst` is written only once the whole
// picture decoded; after any error it is as it was.
[[nodiscard]] Status decodeRemoteJPEGInto(ByteView jpeg, int width, int height, std::uint8_t* dst, std::size_t stride);

// Copies `tile` into a dstW × dstH BGRA picture with its top-left corner at (x, y), clipped to
// the picture.
void blitBGRA(std::span<std::uint8_t> dst, int dstW, int dstH, int x, int y, const RemoteFrame& tile);

}  // namespace brindle::stream
