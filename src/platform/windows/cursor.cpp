// The mouse pointer through Win32: GetCursorInfo for the shape's handle and GetIconInfo with
// GetDIBits for its pixels (colour cursors with or without alpha, and monochrome ones), and
// GetCursorPos for where it is. Windows tells no change, so the shape is sampled with the
// position; reading pixels only happens when the handle changed.
#include "platform/media.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace brindle::platform {
namespace {

// The bitmap's pixels as top-down 32-bit BGRA rows of `w` × `h`; empty on failure.
std::vector<std::uint32_t> readCursorBitmap(HDC dc, HBITMAP bitmap, int w, int h) {
    std::vector<std::uint32_t> out(std::size_t(w) * h);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    if (GetDIBits(dc, bitmap, 0, UINT(h), out.data(), &info, DIB_RGB_COLORS) != h) out.clear();
    return out;
}

std::uint32_t premultipliedARGB(std::uint32_t p) {
    const std::uint32_t a = p >> 24;
    auto ch = [&](int shift) { return (((p >> shift) & 0xFF) * a + 127) / 255 << shift; };
    return a << 24 | ch(16) | ch(8) | ch(0);
}

// The cursor's image; nothing when its bitmaps cannot be read.
std::optional<stream::CursorImage> readCursor(HCURSOR cursor) {
    ICONINFO ii{};
    if (!GetIconInfo(cursor, &ii)) return std::nullopt;
    struct Bitmaps {
        ICONINFO& ii;
        ~Bitmaps() {
            if (ii.hbmMask) DeleteObject(ii.hbmMask);
            if (ii.hbmColor) DeleteObject(ii.hbmColor);
        }
    } owned{ii};
    BITMAP mask{};
    if (!ii.hbmMask || !GetObjectW(ii.hbmMask, sizeof mask, &mask) || mask.bmWidth < 1 || mask.bmHeight < 1)
        return std::nullopt;
    HDC dc = GetDC(nullptr);
    if (!dc) return std::nullopt;
    stream::CursorImage image;
    image.hotX = int(ii.xHotspot);
    image.hotY = int(ii.yHotspot);
    image.width = mask.bmWidth;
    if (ii.hbmColor) {
        // Colour: the mask is as tall as the image.
        image.height = mask.bmHeight;
        auto colour = readCursorBitmap(dc, ii.hbmColor, image.width, image.height);
        auto andMask = readCursorBitmap(dc, ii.hbmMask, image.width, image.height);
        bool hasAlpha = false;
        for (std::uint32_t p : colour) hasAlpha |= (p >> 24) != 0;
        if (!colour.empty() && !andMask.empty()) {
            image.argb.resize(colour.size());
            for (std::size_t i = 0; i < colour.size(); ++i) {
                if (hasAlpha)
                    image.argb[i] = premultipliedARGB(colour[i]);
                else  // no alpha: the AND mask says which pixels are the cursor's
                    image.argb[i] = (andMask[i] & 0xFFFFFF) ? 0 : (colour[i] | 0xFF000000u);
            }
        }
    } else {
        // Monochrome: the AND mask above the XOR mask in one bitmap twice as tall.
        image.height = mask.bmHeight / 2;
        auto both = readCursorBitmap(dc, ii.hbmMask, image.width, image.height * 2);
        if (!both.empty() && image.height > 0) {
            const std::size_t n = std::size_t(image.width) * image.height;
            image.argb.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                const bool andBit = (both[i] & 0xFFFFFF) != 0, xorBit = (both[n + i] & 0xFFFFFF) != 0;
                // Transparent, black, white; a pixel that inverts the screen shows black.
                image.argb[i] = andBit && !xorBit ? 0 : (!andBit && xorBit ? 0xFFFFFFFFu : 0xFF000000u);
            }
        }
    }
    ReleaseDC(nullptr, dc);
    if (image.argb.empty()) return std::nullopt;
    return image;
}

class Win32CursorSource final : public stream::CursorSource {
public:
    std::shared_ptr<const stream::CursorImage> shape() override {
        std::lock_guard lk(mu_);
        CURSORINFO info{};
        info.cbSize = sizeof info;
        if (!GetCursorInfo(&info) || !(info.flags & CURSOR_SHOWING) || !info.hCursor) return current_;
        if (info.hCursor == handle_) return current_;
        handle_ = info.hCursor;
        if (auto image = readCursor(info.hCursor); image && !(current_ && *current_ == *image))
            current_ = stream::boundedCursor(std::move(*image));
        return current_;
    }

    std::optional<std::pair<std::int64_t, std::int64_t>> position() override {
        POINT p{};
        if (!GetCursorPos(&p)) return std::nullopt;
        // The primary monitor's top-left is the virtual screen's origin, as the capture's is.
        return std::pair<std::int64_t, std::int64_t>{p.x, p.y};
    }

private:
    std::mutex mu_;
    HCURSOR handle_ = nullptr;
    std::shared_ptr<const stream::CursorImage> current_;
};

}  // namespace

Result<std::unique_ptr<stream::CursorSource>> makeCursorSource() {
    return std::unique_ptr<stream::CursorSource>(std::make_unique<Win32CursorSource>());
}

}  // namespace brindle::platform
