#include "core/stream/tile_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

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

struct Decoder {
    tjhandle handle = nullptr;
    // Set after any failure or refused header: the instance may hold tables or state from a
    // hostile stream, so it is dropped rather than lent to the next caller.
    bool failed = false;

    ~Decoder() {
        if (handle) tjDestroy(handle);
    }

    static Result<std::unique_ptr<Decoder>> make() {
        auto d = std::make_unique<Decoder>();
        d->handle = tjInitDecompress();
        if (!d->handle) return fail(codecError(nullptr));
        return d;
    }

    bool readyForReuse() const { return !failed; }

    Result<JpegSize> header(ByteView jpeg) {
        int w = 0, h = 0, subsamp = 0, colorspace = 0;
        if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &subsamp, &colorspace) != 0) {
            failed = true;
            return fail(codecError(handle));
        }
        // A tables-only stream passes without a size; it is refused like any other bad size.
        if (!validDimension(w) || !validDimension(h)) failed = true;
        return JpegSize{w, h};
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

Result<JpegSize> jpegSize(ByteView jpeg) {
    auto d = decoders().take();
    if (!d) return fail(d.error());
    return (*d)->header(jpeg);
}

Result<RemoteFrame> decodeRemoteJPEG(ByteView jpeg) {
    auto d = decoders().take();
    if (!d) return fail(d.error());
    Decoder& dec = **d;
    auto size = dec.header(jpeg);
    if (!size) return fail(size.error());
    if (!validDimension(size->width) || !validDimension(size->height)) return fail(badDimensions());

    RemoteFrame frame;
    frame.Width = size->width;
    frame.Height = size->height;
    frame.BGRA.resize(static_cast<std::size_t>(frame.Width) * static_cast<std::size_t>(frame.Height) * 4);
    // BGRA output fills alpha with 255, and greyscale pictures come out with R = G = B.
    if (tjDecompress2(dec.handle, jpeg.data(), jpeg.size(), frame.BGRA.data(), frame.Width, 0, frame.Height, TJPF_BGRA,
                      kDecodeFlags) != 0) {
        dec.failed = true;
        return fail(codecError(dec.handle));
    }
    return frame;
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
