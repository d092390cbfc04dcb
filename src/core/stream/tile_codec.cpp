#include "core/stream/tile_codec.h"

#include "core/stream/ycbcr.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace brindle::stream {

namespace {

// Idle codec instances kept for reuse; more than the threads that encode or decode at once
// would only hold memory.
constexpr std::size_t kMaxIdle = 8;
// An output buffer sized for a very large picture is not worth keeping between calls.
constexpr unsigned long kMaxKeptBuffer = 64ul * 1024 * 1024;
// Decoding stops at the first warning (a truncated or corrupt picture is an error, not a
// half-grey frame) and refuses progressive pictures with absurd numbers of scans.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

Error badDimensions() { return Error("remote frame dimensions are invalid"); }

bool validDimension(int v) { return v >= 1 && v <= kMaxFrameDimension; }

// The codec's own description of its last failure on `handle` (or of a failed set-up).
Error codecError(tjhandle handle) { return Error(tjGetErrorStr2(handle)); }

// Process-wide store of codec instances: creating a TurboJPEG handle and its buffers costs more
// than a small tile's encoding, so each call borrows one and gives it back.
template <class T>
class Pool {
public:
    struct GiveBack {
        Pool* pool;
        void operator()(T* item) const { pool->put(std::unique_ptr<T>(item)); }
    };
    using Lease = std::unique_ptr<T, GiveBack>;

    Result<Lease> take() {
        {
            std::lock_guard lk(mu_);
            if (!idle_.empty()) {
                T* item = idle_.back().release();
                idle_.pop_back();
                return Lease(item, GiveBack{this});
            }
        }
        auto made = T::make();
        if (!made) return fail(made.error());
        return Lease(made->release(), GiveBack{this});
    }

private:
    void put(std::unique_ptr<T> item) {
        if (!item->readyForReuse()) return;
        std::lock_guard lk(mu_);
        if (idle_.size() < kMaxIdle) idle_.push_back(std::move(item));
    }

    std::mutex mu_;
    std::vector<std::unique_ptr<T>> idle_;
};

struct Encoder {
    tjhandle handle = nullptr;
    unsigned char* buffer = nullptr;  // never reallocated by the codec (TJFLAG_NOREALLOC)
    unsigned long capacity = 0;
    bool failed = false;

    ~Encoder() {
        if (buffer) tjFree(buffer);
        if (handle) tjDestroy(handle);
    }

    static Result<std::unique_ptr<Encoder>> make() {
        auto e = std::make_unique<Encoder>();
        e->handle = tjInitCompress();
        if (!e->handle) return fail(codecError(nullptr));
        return e;
    }

    bool readyForReuse() {
        if (failed) return false;
        if (capacity > kMaxKeptBuffer) {
            tjFree(buffer);
            buffer = nullptr;
            capacity = 0;
        }
        return true;
    }

    // Room for the worst case, so the codec never has to grow the buffer mid-picture.
    Status reserveFor(int width, int height) {
        const unsigned long bound = tjBufSize(width, height, TJSAMP_420);
        if (bound == static_cast<unsigned long>(-1) || bound > static_cast<unsigned long>(INT_MAX))
            return fail("image is too large to encode");
        if (bound <= capacity) return ok();
        tjFree(buffer);
        capacity = 0;
        buffer = tjAlloc(static_cast<int>(bound));
        if (!buffer) return fail("out of memory for the JPEG buffer");
        capacity = bound;
        return ok();
    }
};

struct Header {
    int width = 0;
    int height = 0;
    int subsamp = -1;
    int colorspace = -1;
};

// Luma samples per chroma sample (across, down) for the layouts that decode to planes.
bool chromaFactors(int subsamp, int& h, int& v) {
    switch (subsamp) {
    case TJSAMP_444: h = 1, v = 1; return true;
    case TJSAMP_422: h = 2, v = 1; return true;
    case TJSAMP_420: h = 2, v = 2; return true;
    case TJSAMP_440: h = 1, v = 2; return true;
    case TJSAMP_411: h = 4, v = 1; return true;
    default: return false;
    }
}

struct Decoder {
    tjhandle handle = nullptr;
    // Set after any failure or refused header: the instance may hold tables or state from a
    // hostile stream, so it is dropped rather than lent to the next caller.
    bool failed = false;
    // Where a picture lands before it is known to be whole.
    std::vector<std::uint8_t> scratch;

    ~Decoder() {
        if (handle) tjDestroy(handle);
    }

    static Result<std::unique_ptr<Decoder>> make() {
        auto d = std::make_unique<Decoder>();
        d->handle = tjInitDecompress();
        if (!d->handle) return fail(codecError(nullptr));
        return d;
    }

    bool readyForReuse() {
        if (failed) return false;
        if (scratch.capacity() > kMaxKeptBuffer) std::vector<std::uint8_t>().swap(scratch);
        return true;
    }

    Result<Header> header(ByteView jpeg) {
        Header h;
        if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &h.width, &h.height, &h.subsamp, &h.colorspace) != 0) {
            failed = true;
            return fail(codecError(handle));
        }
        // A tables-only stream passes without a size; it is refused like any other bad size.
        if (!validDimension(h.width) || !validDimension(h.height)) failed = true;
        return h;
    }

    // Decodes the whole picture first and writes `dst` (BGRA rows `stride` bytes apart) only
    // after that succeeded, so a broken picture leaves the destination as it was.
    Status decodeTo(ByteView jpeg, const Header& h, std::uint8_t* dst, std::size_t stride) {
        const bool grey = h.colorspace == TJCS_GRAY && h.subsamp == TJSAMP_GRAY;
        int hf = 1, vf = 1;
        if (grey || (h.colorspace == TJCS_YCbCr && chromaFactors(h.subsamp, hf, vf))) {
            // Planes straight from the decoder, before its own upsampling and colour conversion.
            const int planeCount = grey ? 1 : 3;
            unsigned char* planes[3] = {};
            int strides[3] = {};
            std::size_t offsets[3] = {}, total = 0;
            for (int i = 0; i < planeCount; ++i) {
                strides[i] = tjPlaneWidth(i, h.width, h.subsamp);
                const int rows = tjPlaneHeight(i, h.height, h.subsamp);
                if (strides[i] <= 0 || rows <= 0) return fail(badDimensions());
                offsets[i] = total;
                total += static_cast<std::size_t>(strides[i]) * static_cast<std::size_t>(rows);
            }
            if (scratch.size() < total) scratch.resize(total);
            for (int i = 0; i < planeCount; ++i) planes[i] = scratch.data() + offsets[i];
            if (tjDecompressToYUVPlanes(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), planes, h.width,
                                        strides, h.height, kDecodeFlags) != 0) {
                failed = true;
                return fail(codecError(handle));
            }
            YCbCrPlanes p;
            p.y = planes[0];
            p.yStride = static_cast<std::size_t>(strides[0]);
            if (!grey) {
                p.cb = planes[1];
                p.cr = planes[2];
                p.cStride = static_cast<std::size_t>(strides[1]);
            }
            p.width = h.width;
            p.height = h.height;
            p.hFactor = hf;
            p.vFactor = vf;
            ycbcrToBGRA(p, dst, stride);
            return ok();
        }
        // Other colour spaces (RGB, CMYK): the decoder's own conversion.
        const std::size_t row = static_cast<std::size_t>(h.width) * 4;
        const std::size_t total = row * static_cast<std::size_t>(h.height);
        if (scratch.size() < total) scratch.resize(total);
        // BGRA output fills alpha with 255.
        if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), scratch.data(), h.width,
                          static_cast<int>(row), h.height, TJPF_BGRA, kDecodeFlags) != 0) {
            failed = true;
            return fail(codecError(handle));
        }
        for (int y = 0; y < h.height; ++y)
            std::memcpy(dst + static_cast<std::size_t>(y) * stride, scratch.data() + static_cast<std::size_t>(y) * row, row);
        return ok();
    }
};

// Never destroyed: codec calls may still run on other threads while the process exits.
Pool<Encoder>& encoders() {
    static auto* pool = new Pool<Encoder>;
    return *pool;
}

Pool<Decoder>& decoders() {
    static auto* pool = new Pool<Decoder>;
    return *pool;
}

Result<Bytes> encodeWith(Encoder& e, ImageView image, int quality, std::size_t sizeLimit) {
    if (!image.data || image.width <= 0 || image.height <= 0) return fail("image to encode is empty");
    if (image.stride < image.width * 4) return fail("image rows overlap");
    if (auto st = e.reserveFor(image.width, image.height); !st) return fail(st.error());
    int q = clampJPEGQuality(quality);
    for (;;) {
        unsigned char* out = e.buffer;
        unsigned long size = e.capacity;
        if (tjCompress2(e.handle, image.data, image.width, image.stride, image.height, TJPF_RGBX, &out, &size,
                        TJSAMP_420, q, TJFLAG_NOREALLOC) != 0) {
            e.failed = true;
            return fail(codecError(e.handle));
        }
        if (size <= sizeLimit || q <= kMinJPEGQuality) return Bytes(out, out + size);
        q -= 10;
    }
}

}  // namespace

int clampJPEGQuality(int quality) { return std::clamp(quality, kMinJPEGQuality, kMaxJPEGQuality); }

Result<Bytes> encodeJPEG(ImageView image, int quality, std::size_t sizeLimit) {
    auto e = encoders().take();
    if (!e) return fail(e.error());
    return encodeWith(**e, image, quality, sizeLimit);
}

Result<std::vector<EncodedTile>> encodeTiles(ImageView image, std::span<const Rect> rects, int quality) {
    auto e = encoders().take();
    if (!e) return fail(e.error());
    std::vector<EncodedTile> tiles;
    tiles.reserve(rects.size());
    for (const Rect& r : rects) {
        if (r.left < 0 || r.top < 0 || r.right > image.width || r.bottom > image.height || r.left >= r.right ||
            r.top >= r.bottom)
            return fail("tile lies outside the image");
        const ImageView part{
            image.data + static_cast<std::ptrdiff_t>(r.top) * image.stride + static_cast<std::ptrdiff_t>(r.left) * 4,
            r.right - r.left, r.bottom - r.top, image.stride};
        auto jpeg = encodeWith(**e, part, quality, kMaxJpegSize);
        if (!jpeg) return fail(jpeg.error());
        tiles.push_back(EncodedTile{r.left, r.top, part.width, part.height, std::move(*jpeg)});
    }
    return tiles;
}

namespace {

// Lends a decoder and the header of `jpeg` to `use`, once the header declares a size the
// controller accepts.
template <class Use>
auto withCheckedHeader(ByteView jpeg, Use&& use) -> decltype(use(std::declval<Decoder&>(), Header{})) {
    auto d = decoders().take();
    if (!d) return fail(d.error());
    auto h = (*d)->header(jpeg);
    if (!h) return fail(h.error());
    if (!validDimension(h->width) || !validDimension(h->height)) return fail(badDimensions());
    return use(**d, *h);
}

}  // namespace

Result<RemoteFrame> decodeRemoteJPEG(ByteView jpeg) {
    return withCheckedHeader(jpeg, [&](Decoder& dec, const Header& h) -> Result<RemoteFrame> {
        RemoteFrame frame;
        frame.Width = h.width;
        frame.Height = h.height;
        frame.BGRA.resize(static_cast<std::size_t>(frame.Width) * static_cast<std::size_t>(frame.Height) * 4);
        if (auto st = dec.decodeTo(jpeg, h, frame.BGRA.data(), static_cast<std::size_t>(frame.Width) * 4); !st)
            return fail(st.error());
        return frame;
    });
}

Status decodeRemoteJPEGInto(ByteView jpeg, int width, int height, std::uint8_t* dst, std::size_t stride) {
    if (!dst || stride < static_cast<std::size_t>(std::max(width, 0)) * 4) return fail("no room for the picture");
    return withCheckedHeader(jpeg, [&](Decoder& dec, const Header& h) -> Status {
        if (h.width != width || h.height != height) return fail("picture size differs from its record");
        return dec.decodeTo(jpeg, h, dst, stride);
    });
}

void blitBGRA(std::span<std::uint8_t> dst, int dstW, int dstH, int x, int y, const RemoteFrame& tile) {
    if (dstW <= 0 || dstH <= 0 || tile.Width <= 0 || tile.Height <= 0) return;
    if (dst.size() / 4 / static_cast<std::size_t>(dstW) < static_cast<std::size_t>(dstH)) return;
    const std::size_t tileRow = static_cast<std::size_t>(tile.Width) * 4;
    const int rows = static_cast<int>(std::min<std::size_t>(tile.Height, tile.BGRA.size() / tileRow));
    // Columns of the tile that land inside the picture.
    const long long first = std::max(x, 0);
    const long long last = std::min<long long>(static_cast<long long>(x) + tile.Width, dstW);
    if (last <= first) return;
    const std::size_t bytes = static_cast<std::size_t>(last - first) * 4;
    const std::size_t from = static_cast<std::size_t>(first - x) * 4;
    for (int r = 0; r < rows; ++r) {
        const long long dy = static_cast<long long>(y) + r;
        if (dy < 0 || dy >= dstH) continue;
        std::memcpy(
            dst.data() +
                (static_cast<std::size_t>(dy) * static_cast<std::size_t>(dstW) + static_cast<std::size_t>(first)) * 4,
            tile.BGRA.data() + static_cast<std::size_t>(r) * tileRow + from, bytes);
    }
}

}  // namespace brindle::stream
