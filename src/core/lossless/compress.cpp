#include "core/lossless/compress.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <cctype>
#include <mutex>
#include <string>
#include <vector>

namespace brindle::lossless {

namespace {

// A buffer grown for a very large rectangle is not worth keeping for the tiles after it.
constexpr std::size_t kMaxKeptBuffer = 16u * 1024 * 1024;

// Contexts not lent out; as many as encodes and decodes ran at once, at most.
std::mutex poolMu;
std::vector<std::unique_ptr<Scratch::Contexts>>& pool() {
    static auto* kept = new std::vector<std::unique_ptr<Scratch::Contexts>>();  // lives as long as the process
    return *kept;
}

void trim(Bytes& b) {
    if (b.capacity() > kMaxKeptBuffer) Bytes().swap(b);
}

// zstd's own description, in lower case like ours.
Error codecError(const char* what, std::size_t code) {
    std::string text = std::string(what) + ZSTD_getErrorName(code);
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return Error(text);
}

}  // namespace

struct Scratch::Contexts {
    ZSTD_CCtx* cctx = nullptr;
    ZSTD_DCtx* dctx = nullptr;
    Bytes raw, packed, unpacked;

    ~Contexts() {
        ZSTD_freeCCtx(cctx);
        ZSTD_freeDCtx(dctx);
    }
};

Scratch::Scratch() {
    {
        std::lock_guard lk(poolMu);
        if (!pool().empty()) {
            c_ = std::move(pool().back());
            pool().pop_back();
        }
    }
    if (!c_) c_ = std::make_unique<Contexts>();
}

Scratch::~Scratch() {
    std::lock_guard lk(poolMu);
    pool().push_back(std::move(c_));
}

Bytes& Scratch::raw() {
    trim(c_->raw);
    return c_->raw;
}

Result<ByteView> Scratch::compress(ByteView raw, int level) {
    Contexts& c = *c_;
    if (!c.cctx && !(c.cctx = ZSTD_createCCtx())) return fail("out of memory for the compressor");
    trim(c.packed);
    c.packed.resize(ZSTD_compressBound(raw.size()));
    // One-shot compression writes the content size into the frame, which the decoder requires.
    const std::size_t n = ZSTD_compressCCtx(c.cctx, c.packed.data(), c.packed.size(), raw.data(), raw.size(), level);
    if (ZSTD_isError(n)) return fail(codecError("lossless compression failed: ", n));
    return ByteView(c.packed.data(), n);
}

Result<std::span<std::uint8_t>> Scratch::decompressExact(ByteView body, std::size_t size) {
    const unsigned long long stated = ZSTD_getFrameContentSize(body.data(), body.size());
    if (stated == ZSTD_CONTENTSIZE_ERROR) return fail("lossless data is not a zstd frame");
    if (stated == ZSTD_CONTENTSIZE_UNKNOWN) return fail("lossless data does not state its size");
    if (stated != size) return fail("lossless data states the wrong size");
    if (ZSTD_getDictID_fromFrame(body.data(), body.size()) != 0) return fail("lossless data needs a dictionary");
    const std::size_t frame = ZSTD_findFrameCompressedSize(body.data(), body.size());
    if (ZSTD_isError(frame)) {
        if (ZSTD_getErrorCode(frame) == ZSTD_error_srcSize_wrong) return fail("lossless data is truncated");
        return fail(codecError("lossless data is corrupt: ", frame));
    }
    if (frame != body.size()) return fail("lossless data has bytes after its frame");

    Contexts& c = *c_;
    if (!c.dctx && !(c.dctx = ZSTD_createDCtx())) return fail("out of memory for the decompressor");
    trim(c.unpacked);
    c.unpacked.resize(size);
    // Single-pass into a buffer of exactly the stated size: the decoder allocates no window and
    // cannot write past it.
    const std::size_t n = ZSTD_decompressDCtx(c.dctx, c.unpacked.data(), size, body.data(), body.size());
    if (ZSTD_isError(n)) return fail(codecError("lossless data is corrupt: ", n));
    if (n != size) return fail("lossless data states the wrong size");
    return std::span<std::uint8_t>(c.unpacked.data(), size);
}

}  // namespace brindle::lossless
