#include "core/clipboard/clipboard.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/base/text.h"

namespace brindle::clipboard {

namespace {
constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
}

bool knownFormat(std::string_view format) { return format == kTextFormat || format == kPngFormat; }

Status checkItem(const Item& item) {
    if (item.format == kTextFormat) {
        std::string_view text(reinterpret_cast<const char*>(item.data.data()), item.data.size());
        if (!utf8CodePoints(text)) return fail("the text is not valid UTF-8");
        return ok();
    }
    if (item.format == kPngFormat) {
        if (item.data.size() < kPngSignature.size() ||
            !std::equal(kPngSignature.begin(), kPngSignature.end(), item.data.begin()))
            return fail("the image is not a PNG");
        return ok();
    }
    return fail("the format is not supported");
}

std::string byteSize(std::uint64_t bytes) {
    char out[32];
    if (bytes < 1024) {
        std::snprintf(out, sizeof out, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        std::snprintf(out, sizeof out, "%.1f KiB", static_cast<double>(bytes) / 1024);
    } else {
        std::snprintf(out, sizeof out, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    }
    return out;
}

std::string describeItem(const Item& item) {
    if (item.format == kPngFormat) return "an image of " + byteSize(item.data.size());
    std::string_view text(reinterpret_cast<const char*>(item.data.data()), item.data.size());
    auto points = utf8CodePoints(text);
    std::size_t n = points ? points->size() : item.data.size();
    return std::to_string(n) + (n == 1 ? " character of text" : " characters of text");
}

}  // namespace brindle::clipboard
