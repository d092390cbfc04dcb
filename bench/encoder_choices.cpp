// Bytes against picture quality for the encoder settings left open (chroma subsampling and
// Huffman table optimisation), on real screen sequences: every changed 128 × 128 tile between
// consecutive captures is encoded as the host would encode it, decoded as the controller does,
// and compared with the original.
//   encoder_choices WIDTHxHEIGHT NAME=DIR [NAME=DIR...]
// Each DIR holds captures as packed 8-bit RGB files, named so that they sort in time order.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/stream/frame_diff.h"
#include "core/stream/image.h"
#include "core/stream/tile_codec.h"

namespace {

using namespace brindle;
using namespace brindle::stream;
using Ms = std::chrono::duration<double, std::milli>;

// Tries each encoder variant at each quality on the same tiles and prints one Markdown table per
// NAME=DIR. main loads a directory's captures into memory in time order, and report turns
// neighbouring captures into a list of changed tiles that all rows share. Each row encodes the
// whole list, then decodes it and measures the error against the source frames. Tiles point into
// those frames, so the frame vector must stay alive and unchanged while report runs. A short
// capture or a failed decode ends the process.
struct Variant {
    const char* name;
    int subsamp;
    bool optimise;
};

const Variant kVariants[] = {
    {"4:2:0", TJSAMP_420, false}, {"4:2:0 optimised", TJSAMP_420, true}, {"4:2:2", TJSAMP_422, false},
    {"4:4:4", TJSAMP_444, false}, {"4:4:4 optimised", TJSAMP_444, true},
};
const int kQualities[] = {64, 85, 94};

// Reads exactly width * height * 3 bytes; a file with fewer ends the program, while bytes after
// them are not looked at.
RGBAImage readCapture(const std::filesystem::path& file, int width, int height) {
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) {
        std::fprintf(stderr, "encoder_choices: %s is not a %dx%d RGB capture\n", file.c_str(), width, height);
        std::exit(1);
    }
    RGBAImage img;
    img.resize(width, height);
    // Widens 3-byte pixels to 4 bytes: pixel 2 moves from offset 6 to offset 8. Rows are written
    // without a gap, so this relies on a stride of width * 4.
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
        std::memcpy(img.pixels.data() + i * 4, rgb.data() + i * 3, 3);
        // A constant alpha keeps this channel from ever making two captures differ.
        img.pixels[i * 4 + 3] = 255;
    }
    return img;
}

struct Tile {
    // Borrowed from the vector passed to report, not owned.
    const RGBAImage* frame;
    Rect rect;
};

// The settings under test, through the codec library the host links; TJ_OPTIMIZE is how that
// library is told to build optimised Huffman tables.
std::vector<unsigned char> encode(tjhandle tj, const Tile& t, int quality, const Variant& v) {
    // The environment belongs to the whole process, so encode must not run on several threads with
    // different variants. Writing "0" as well as "1" stops an earlier variant's setting from
    // carrying over.
    setenv("TJ_OPTIMIZE", v.optimise ? "1" : "0", 1);
    const auto& img = *t.frame;
    // Points at the tile's first pixel inside the full frame, and the frame's stride steps between
    // rows, so no copy is made. With a stride of 7680, a tile at left 128, top 256 starts at 256 *
    // 7680 + 128 * 4 = 1966592.
    const unsigned char* at = img.pixels.data() + static_cast<std::size_t>(t.rect.top) * img.stride + t.rect.left * 4;
    // A null buffer and no TJFLAG_NOREALLOC make the library allocate the output, which tjFree
    // releases below.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<unsigned char> jpeg;
    // A failed call leaves jpeg empty; report then finds out when it decodes the tile.
    if (tjCompress2(tj, at, t.rect.right - t.rect.left, img.stride, t.rect.bottom - t.rect.top, TJPF_RGBX, &out, &size,
                    v.subsamp, quality, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    return jpeg;
}

// Needs at least two frames, since the figures are divided by the number of updates; main checks
// this.
void report(const std::string& name, const std::vector<RGBAImage>& frames) {
    std::vector<Tile> tiles;
    // The rectangles come from comparing two frames, but the pixels to encode come from the newer
    // one.
    for (std::size_t i = 1; i < frames.size(); ++i)
        for (const Rect& r : dirtyTiles(&frames[i - 1], &frames[i])) tiles.push_back({&frames[i], r});
    const double updates = static_cast<double>(frames.size() - 1);
    std::printf("\n%s: %zu captures, %.1f changed tiles per update\n\n", name.c_str(), frames.size(),
                static_cast<double>(tiles.size()) / updates);
    std::printf("| settings | quality | KB per update | PSNR dB | encode ms per update | decode ms per update |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (int q : kQualities)
        for (const Variant& v : kVariants) {
            // A handle of its own: one that has built optimised tables can go on to write broken
            // pictures once the setting is switched off again.
            tjhandle tj = tjInitCompress();
            // Keeping all results lets encoding and decoding be timed in separate passes.
            std::vector<std::vector<unsigned char>> jpegs;
            const auto e0 = std::chrono::steady_clock::now();
            for (const Tile& t : tiles) jpegs.push_back(encode(tj, t, q, v));
            const double encodeMs = Ms(std::chrono::steady_clock::now() - e0).count();
            tjDestroy(tj);
            double bytes = 0, squared = 0, samples = 0, decodeMs = 0;
            for (std::size_t k = 0; k < tiles.size(); ++k) {
                bytes += static_cast<double>(jpegs[k].size());
                const auto d0 = std::chrono::steady_clock::now();
                auto decoded = decodeRemoteJPEG(jpegs[k]);
                // The clock stops before the comparison below, so measuring the error does not
                // count as decoding.
                decodeMs += Ms(std::chrono::steady_clock::now() - d0).count();
                if (!decoded) {
                    const Rect& r = tiles[k].rect;
                    std::fprintf(stderr, "encoder_choices: %s, quality %d, tile %dx%d at %d,%d: %s\n", v.name, q,
                                 r.right - r.left, r.bottom - r.top, r.left, r.top, decoded.error().message().c_str());
                    std::exit(1);
                }
                const Rect& r = tiles[k].rect;
                const RGBAImage& img = *tiles[k].frame;
                for (int y = 0; y < decoded->Height; ++y)
                    for (int x = 0; x < decoded->Width; ++x) {
                        // The original is found through the tile's offset and the frame's stride;
                        // the decoded tile has packed rows of Width * 4 bytes.
                        const unsigned char* o = img.pixels.data() + static_cast<std::size_t>(r.top + y) * img.stride +
                                                 static_cast<std::size_t>(r.left + x) * 4;
                        const unsigned char* d = decoded->BGRA.data() + (static_cast<std::size_t>(y) * decoded->Width + x) * 4;
                        for (int c = 0; c < 3; ++c) {
                            // The original is R, G, B and the decoded tile B, G, R, so c = 0
                            // compares o[0] with d[2]. Alpha is left out.
                            const double diff = double(o[c]) - double(d[2 - c]);
                            squared += diff * diff;
                        }
                        samples += 3;
                    }
            }
            // With a mean squared error of 6.5 this gives 10 * log10(65025 / 6.5), about 40 dB.
            // Zero error, which includes having no changed tiles, would divide by zero and is
            // shown as 99.
            const double psnr = squared == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * samples / squared);
            std::printf("| %s | %d | %.1f | %.2f | %.2f | %.2f |\n", v.name, q, bytes / updates / 1000, psnr,
                        encodeMs / updates, decodeMs / updates);
        }
}

}  // namespace

int main(int argc, char** argv) {
    int width = 0, height = 0;
    if (argc < 3 || std::sscanf(argv[1], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: encoder_choices WIDTHxHEIGHT NAME=DIR [NAME=DIR...]\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Splits at the first '=', so the directory itself may contain more of them.
        const auto eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "encoder_choices: expected NAME=DIR, got %s\n", arg.c_str());
            return 2;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(arg.substr(eq + 1))) files.push_back(entry.path());
        // Directory order is unspecified, and report compares neighbours. Paths sort as text, so
        // numbers need leading zeros: "10" comes before "2".
        std::sort(files.begin(), files.end());
        if (files.size() < 2) {
            std::fprintf(stderr, "encoder_choices: %s needs at least two captures\n", arg.c_str());
            return 2;
        }
        std::vector<RGBAImage> frames;
        for (const auto& f : files) frames.push_back(readCapture(f, width, height));
        report(arg.substr(0, eq), frames);
    }
    return 0;
}
