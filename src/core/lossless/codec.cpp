#include "core/lossless/codec.h"

#include <algorithm>
#include <cstring>

#include "core/lossless/compress.h"
#include "core/protocol/tile_payload.h"

namespace brindle::lossless {

namespace {

bool validSide(int v) { return v >= 1 && v <= protocol::kMaxFrameDimension; }

bool validImage(stream::ImageView v) {
    return v.data && validSide(v.width) && validSide(v.height) && v.stride >= 4 * v.width;
}

}  // namespace

Summary analyse(stream::ImageView image, ColourTable& table) {
    Summary s{image.width, image.height};
    if (!validImage(image)) return s;
    bool counting = true;
    std::int64_t unpredicted = 0;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.row(y);
        const std::uint8_t* up = y > 0 ? image.row(y - 1) : nullptr;
        RGB left = kNoColour;
        int x = 0;
        for (; counting && x < image.width; ++x) {
            const RGB c = rgbAt(p + 4 * x);
            const bool repeats = c == left || (up && c == rgbAt(up + 4 * x));
            left = c;
            if (repeats) continue;
            // Only these can bring a new colour: any other pixel repeats a neighbour's.
            ++unpredicted;
            if (!table.insert(c)) counting = false;
        }
        // Past the palette, without branches: on smooth pictures which pixels repeat is close to
        // random. The first row compares with itself above, and ignores the answer.
        const std::uint8_t* above = up ? up : p;
        const RGB noUp = up ? 0u : ~0u;
        for (; x < image.width; ++x) {
            const RGB c = rgbAt(p + 4 * x);
            unpredicted += (c != left) & (((c ^ rgbAt(above + 4 * x)) | noUp) != 0);
            left = c;
        }
    }
    s.unpredicted = unpredicted;
    s.colours = counting ? table.size() : kMaxPaletteSize + 1;
    return s;
}

namespace {

Result<Encoded> filtered(stream::ImageView image, const Summary& summary, int level) {
    Scratch scratch;
    Bytes& raw = scratch.raw();
    filteredRows(image, raw, filtersFor(summary));
    auto packed = scratch.compress(raw, level);
    if (!packed) return fail(packed.error());
    return Encoded{Method::filtered, Bytes(packed->begin(), packed->end())};
}

Result<Encoded> palette(stream::ImageView image, const ColourTable& table, int level) {
    Scratch scratch;
    Bytes& raw = scratch.raw();
    paletteRows(image, table, raw);
    auto packed = scratch.compress(raw, level);
    if (!packed) return fail(packed.error());
    Encoded e{Method::palette, {}};
    e.body.reserve(1 + 3 * static_cast<std::size_t>(table.size()) + packed->size());
    e.body.push_back(static_cast<std::uint8_t>(table.size() - 1));
    for (int i = 0; i < table.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) e.body.push_back(static_cast<std::uint8_t>(table.colour(i) >> shift));
    e.body.insert(e.body.end(), packed->begin(), packed->end());
    return e;
}

Encoded solid(const ColourTable& table) {
    const RGB c = table.colour(0);
    return {Method::solid, Bytes{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                 static_cast<std::uint8_t>(c >> 16)}};
}

bool mostlyRepeats(const Summary& s) { return s.unpredicted * 8 <= std::int64_t{s.width} * s.height; }

}  // namespace

Summary analyse(stream::ImageView image) {
    ColourTable table;
    return analyse(image, table);
}

std::uint8_t filtersFor(const Summary& s) {
    return mostlyRepeats(s) ? std::uint8_t{1} << static_cast<int>(Filter::none) : kAllFilters;
}

bool paletteIsEnough(const Summary& s) { return s.colours <= 64; }

std::size_t estimateBytes(const Summary& s) {
    if (s.colours <= 1) return 3;
    const auto unpredicted = static_cast<std::size_t>(s.unpredicted);
    // Fitted to the benchmark's rectangles: a palette picture costs its palette and about a byte
    // per pixel that repeats neither neighbour; any other about 1.9 bytes per such pixel; 16 for
    // the frame. Never more than the filtered rows stored as they are.
    const std::size_t guess = s.fitsPalette() ? 16 + 1 + 3 * static_cast<std::size_t>(s.colours) + unpredicted
                                              : 16 + unpredicted * 19 / 10;
    const std::size_t raw = filteredRowsSize(s.width, s.height);
    return std::min(guess, 16 + raw + raw / 128);
}

bool fitsWithin(stream::ImageView image, std::size_t budget, int fewColours) {
    if (!validImage(image)) return false;
    ColourTable table;
    bool counting = true;
    std::int64_t unpredicted = 0;
    // Past the palette's colours the estimate is 1.9 bytes an unpredicted pixel; with a palette
    // at least one: either way, once the lower bound passes the budget the answer is no.
    const auto over = [&] {
        const std::size_t perPixel10 = counting ? 10 : 19;
        return table.size() > fewColours && 16 + static_cast<std::size_t>(unpredicted) * perPixel10 / 10 > budget;
    };
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.row(y);
        const std::uint8_t* up = y > 0 ? image.row(y - 1) : nullptr;
        RGB left = kNoColour;
        for (int x = 0; x < image.width; ++x) {
            const RGB c = rgbAt(p + 4 * x);
            const bool repeats = c == left || (up && c == rgbAt(up + 4 * x));
            left = c;
            if (repeats) continue;
            ++unpredicted;
            if (counting && !table.insert(c)) counting = false;
        }
        if (over()) return false;
    }
    if (table.size() <= fewColours && counting) return true;
    Summary s{image.width, image.height, counting ? table.size() : kMaxPaletteSize + 1, unpredicted};
    return estimateBytes(s) <= budget;
}

Result<Encoded> encode(stream::ImageView image, int level) {
    if (!validImage(image)) return fail("image to encode is empty or too large");
    ColourTable table;
    const Summary summary = analyse(image, table);
    if (!summary.fitsPalette()) return filtered(image, summary, level);
    if (summary.solid()) return solid(table);
    auto pal = palette(image, table, level);
    if (!pal || paletteIsEnough(summary)) return pal;
    auto fil = filtered(image, summary, level);
    if (!fil) return fil;
    return fil->body.size() < pal->body.size() ? fil : pal;
}

Result<Encoded> encodeAs(Method method, stream::ImageView image, int level) {
    if (!validImage(image)) return fail("image to encode is empty or too large");
    ColourTable table;
    const Summary summary = analyse(image, table);
    switch (method) {
    case Method::solid:
        if (summary.solid()) return solid(table);
        break;
    case Method::palette:
        if (summary.fitsPalette()) return palette(image, table, level);
        break;
    case Method::filtered: return filtered(image, summary, level);
    }
    return fail("picture does not fit the method");
}

Status decodeBGRA(Method method, ByteView body, int w, int h, std::uint8_t* dst, std::size_t dstStride) {
    if (!validSide(w) || !validSide(h)) return fail("lossless tile size is invalid");
    if (!dst || dstStride < 4 * static_cast<std::size_t>(w)) return fail("lossless destination is too small");
    switch (method) {
    case Method::solid: {
        if (body.size() != 3) return fail("lossless solid body is not 3 bytes");
        const std::uint8_t px[4] = {body[2], body[1], body[0], 255};
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = dst + dstStride * static_cast<std::size_t>(y);
            for (int x = 0; x < w; ++x) std::memcpy(row + 4 * x, px, 4);
        }
        return ok();
    }
    case Method::palette: {
        if (body.empty()) return fail("lossless palette is truncated");
        const int colours = body[0] + 1;
        const std::size_t rowsAt = 1 + 3 * static_cast<std::size_t>(colours);
        if (body.size() <= rowsAt) return fail("lossless palette is truncated");
        RGB palette[kMaxPaletteSize];
        for (int i = 0; i < colours; ++i) palette[i] = rgbAt(body.data() + 1 + 3 * i);
        Scratch scratch;
        auto rows = scratch.decompressExact(body.subspan(rowsAt), paletteRowsSize(w, h, colours));
        if (!rows) return fail(rows.error());
        return paletteToBGRA(std::span<const RGB>(palette, static_cast<std::size_t>(colours)), *rows, w, h, dst,
                             dstStride);
    }
    case Method::filtered: {
        Scratch scratch;
        auto rows = scratch.decompressExact(body, filteredRowsSize(w, h));
        if (!rows) return fail(rows.error());
        return filteredToBGRA(*rows, w, h, dst, dstStride);
    }
    }
    return fail("unknown lossless method");
}

}  // namespace brindle::lossless
