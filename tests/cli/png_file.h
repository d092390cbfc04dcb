/*
 * Checks the PNG signature, walks the chunks for the picture's size and compressed data, inflates
 * that data with zlib and strips the filter byte from each row, so that a test can look up a pixel
 * by its offset.
 */
#pragma once
// Reads back the PNG brindle-cli writes: one IDAT chunk of unfiltered RGB rows. Tests that use
// it link zlib.
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "core/base/bytes.h"

namespace brindle::testing {

// Rows run from the top without padding, so pixel (x, y) starts at (y * width + x) * 3.
struct Png {
    int width = 0, height = 0;
    Bytes rgb;
};
inline std::optional<Png> readPng(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 8 || std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(data[at]) << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
    };
    Png png;
    Bytes packed;
    for (std::size_t at = 8; at + 8 <= data.size();) {
        std::uint32_t len = be32(at);
        std::string type(data.begin() + at + 4, data.begin() + at + 8);
        if (type == "IHDR") png.width = int(be32(at + 8)), png.height = int(be32(at + 12));
        if (type == "IDAT") packed.insert(packed.end(), data.begin() + at + 8, data.begin() + at + 8 + len);
        // Length, type and checksum take 4 bytes each around the data. A 13-byte IHDR at 8
        // therefore puts the next chunk at 33.
        at += 12 + len;
    }
    // Each row has one filter byte before its pixels: 5761 bytes for a width of 1920.
    Bytes raw(std::size_t(png.height) * (1 + std::size_t(png.width) * 3));
    uLongf rawLen = raw.size();
    if (uncompress(raw.data(), &rawLen, packed.data(), packed.size()) != Z_OK || rawLen != raw.size()) return std::nullopt;
    for (int y = 0; y < png.height; ++y)
        png.rgb.insert(png.rgb.end(), raw.begin() + y * (1 + png.width * 3) + 1, raw.begin() + (y + 1) * (1 + png.width * 3));
    return png;
}

}  // namespace brindle::testing
