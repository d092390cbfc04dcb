#include "cli/png.h"

#include <zlib.h>

#include <array>
#include <fstream>
#include <string>
#include <system_error>

#include "core/base/bytes.h"

namespace brindle::cli {
namespace {

// Appends the most significant byte first, as PNG requires: 640 becomes 00 00 02 80.
void put32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, because the checksum covers the type and the data but not
    // the length. With empty data, as for IEND, it covers the type alone.
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    put32(out, static_cast<std::uint32_t>(crc));
}

bool hasPicture(const stream::RemoteFrame& frame) {
    return frame.Width > 0 && frame.Height > 0 &&
           frame.BGRA.size() == static_cast<std::size_t>(frame.Width) * static_cast<std::size_t>(frame.Height) * 4;
}

Status writeFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot write " + path.string());
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) return fail("cannot write " + path.string());
    return ok();
}

// No compression: a reader that samples the picture often wants it fast more than small.
Status writePPM(const std::filesystem::path& path, const stream::RemoteFrame& frame) {
    if (!hasPicture(frame)) return fail("the frame has no picture");
    std::string header = "P6\n" + std::to_string(frame.Width) + " " + std::to_string(frame.Height) + "\n255\n";
    Bytes out(header.begin(), header.end());
    out.reserve(header.size() + frame.BGRA.size() / 4 * 3);
    for (std::size_t i = 0; i < frame.BGRA.size(); i += 4) {
        out.push_back(frame.BGRA[i + 2]);
        out.push_back(frame.BGRA[i + 1]);
        out.push_back(frame.BGRA[i]);
    }
    return writeFile(path, out);
}

}  // namespace

Status writePNG(const std::filesystem::path& path, const stream::RemoteFrame& frame) {
    if (!hasPicture(frame)) return fail("the frame has no picture");
    // Each row: filter byte 0, then R, G, B.
    Bytes raw;
    raw.reserve(static_cast<std::size_t>(frame.Height) * (1 + static_cast<std::size_t>(frame.Width) * 3));
    for (std::int64_t y = 0; y < frame.Height; ++y) {
        raw.push_back(0);
        const std::uint8_t* p = frame.BGRA.data() + static_cast<std::size_t>(y * frame.Width * 4);
        for (std::int64_t x = 0; x < frame.Width; ++x, p += 4) {
            raw.push_back(p[2]);
            raw.push_back(p[1]);
            raw.push_back(p[0]);
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return fail("cannot compress the picture");
    packed.resize(packedSize);

    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put32(header, static_cast<std::uint32_t>(frame.Width));
    put32(header, static_cast<std::uint32_t>(frame.Height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter choice, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return writeFile(path, png);
}

Status writePicture(const std::filesystem::path& path, const stream::RemoteFrame& frame) {
    std::filesystem::path part = path;
    part += ".part";
    auto st = path.extension() == ".ppm" ? writePPM(part, frame) : writePNG(part, frame);
    if (!st) return st;
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
    if (ec) return fail("cannot write " + path.string() + ": " + ec.message());
    return ok();
}

}  // namespace brindle::cli
