// A part of the desktop (the primary monitor unless told otherwise) read through GDI into a
// reused RGBA image; the monitors as EnumDisplayMonitors lists them.
#include "platform/media.h"

#include "core/stream/screen_source.h"
#include "platform/windows/win_text.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace brindle::platform {
namespace {

using stream::CaptureResult;
using stream::RGBAImage;

// SRCCOPY | CAPTUREBLT: layered windows are part of what the user sees.
constexpr DWORD kCopyRop = 0x40CC0020;

std::pair<std::int64_t, std::int64_t> primaryScreenSize() {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

Rect primaryScreen() {
    const auto [w, h] = primaryScreenSize();
    return w > 0 && h > 0 ? sizedRect(0, 0, static_cast<int>(w), static_cast<int>(h)) : Rect{};
}

// The virtual screen: every monitor, in coordinates whose origin is the primary's top-left.
Rect virtualScreen() {
    const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (w <= 0 || h <= 0) return primaryScreen();
    return sizedRect(GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), w, h);
}

BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    const RECT& r = info.rcMonitor;
    reinterpret_cast<std::vector<stream::Monitor>*>(list)->push_back(
        {win::utf8(info.szDevice), makeRect(r.left, r.top, r.right, r.bottom), (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
}

// Waits for the compositor to present, so input just injected shows in the capture. Loaded at
// run time so the program still starts on systems without dwmapi.dll.
void flushCompositor() {
    using DwmFlushFn = HRESULT(WINAPI*)();
    static const DwmFlushFn flush = []() -> DwmFlushFn {
        HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
        if (dwm == nullptr) return nullptr;
        // Via void(*)() so the cast from FARPROC is not flagged as an incompatible function type.
        return reinterpret_cast<DwmFlushFn>(reinterpret_cast<void (*)()>(GetProcAddress(dwm, "DwmFlush")));
    }();
    if (flush != nullptr) (void)flush();
}

class ScreenDC {
public:
    ScreenDC() : dc_(GetDC(nullptr)) {}
    ~ScreenDC() {
        if (dc_ != nullptr) ReleaseDC(nullptr, dc_);
    }
    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

class GdiScreenSource final : public stream::ScreenSource {
public:
    GdiScreenSource() = default;
    GdiScreenSource(const GdiScreenSource&) = delete;
    GdiScreenSource& operator=(const GdiScreenSource&) = delete;
    ~GdiScreenSource() override { release(); }

    // GetSystemMetrics and EnumDisplayMonitors are safe beside a capture on another thread.
    std::pair<std::int64_t, std::int64_t> screenSize() override { return primaryScreenSize(); }
    std::vector<stream::Monitor> monitors() override {
        std::vector<stream::Monitor> list;
        EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&list));
        if (list.empty()) return ScreenSource::monitors();
        return list;
    }
    Rect desktop() override { return virtualScreen(); }
    void setCaptureArea(const std::optional<Rect>& area) override {
        std::lock_guard lk(mu_);
        requested_ = area;
    }

    // The secure desktop (a UAC prompt, a locked session) makes reads fail for a while:
    // those failures are temporary. Running out of GDI objects is not.
    CaptureResult capture(RGBAImage& frame, std::int64_t widthLimit, std::int64_t heightLimit,
                          bool afterInput) override {
        std::lock_guard lk(mu_);
        // The screen DC spans the virtual screen; an area off it (a monitor just unplugged) is
        // the primary's.
        Rect area = requested_ ? intersect(*requested_, virtualScreen()) : Rect{};
        if (isEmpty(area)) area = primaryScreen();
        const std::int64_t sw = rectWidth(area), sh = rectHeight(area);
        if (isEmpty(area)) return CaptureResult::temporary(Error("Windows did not report a capturable display"));
        const auto [fw, fh] = stream::fitSize(sw, sh, widthLimit, heightLimit);
        const int tw = static_cast<int>(fw);
        const int th = static_cast<int>(fh);

        ScreenDC screen;
        if (screen.get() == nullptr) return CaptureResult::temporary(Error("GetDC failed"));
        if (afterInput) flushCompositor();

        if (auto prepared = prepare(screen.get(), static_cast<int>(sw), static_cast<int>(sh), tw, th); !prepared)
            return CaptureResult::permanent(prepared.error());

        HGDIOBJ previous = SelectObject(memDC_, bitmap_);
        if (previous == nullptr || previous == HGDI_ERROR) return CaptureResult::permanent(Error("SelectObject failed"));
        previous_ = previous;

        BOOL copied;
        if (tw == sw && th == sh) {
            copied = BitBlt(memDC_, 0, 0, tw, th, screen.get(), area.left, area.top, kCopyRop);
        } else {
            SetStretchBltMode(memDC_, HALFTONE);
            // HALFTONE needs the brush origin reset after the mode is set.
            SetBrushOrgEx(memDC_, 0, 0, nullptr);
            copied = StretchBlt(memDC_, 0, 0, tw, th, screen.get(), area.left, area.top, static_cast<int>(sw),
                                static_cast<int>(sh), kCopyRop);
        }
        // GetDIBits requires the bitmap not to be selected into a DC.
        SelectObject(memDC_, previous_);
        previous_ = nullptr;
        if (!copied) return CaptureResult::temporary(Error("screen copy failed"));

        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi.bmiHeader.biWidth = tw;
        bmi.bmiHeader.biHeight = -th;  // top row first
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;
        bmi.bmiHeader.biCompression = BI_RGB;
        if (GetDIBits(memDC_, bitmap_, 0, static_cast<UINT>(th), buffer_.data(), &bmi, DIB_RGB_COLORS) == 0)
            return CaptureResult::temporary(Error("GetDIBits failed"));

        if (frame.width != tw || frame.height != th) frame.resize(tw, th);
        const std::size_t count = static_cast<std::size_t>(tw) * static_cast<std::size_t>(th);
        const std::uint8_t* in = buffer_.data();
        std::uint8_t* out = frame.pixels.data();
        for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 255;
        }
        return CaptureResult::success();
    }

private:
    Status prepare(HDC screen, int sw, int sh, int tw, int th) {
        if (memDC_ != nullptr && bitmap_ != nullptr && srcW_ == sw && srcH_ == sh && dstW_ == tw && dstH_ == th)
            return ok();
        release();
        HDC dc = CreateCompatibleDC(screen);
        if (dc == nullptr) return fail("CreateCompatibleDC failed");
        HBITMAP bitmap = CreateCompatibleBitmap(screen, tw, th);
        if (bitmap == nullptr) {
            DeleteDC(dc);
            return fail("CreateCompatibleBitmap failed");
        }
        memDC_ = dc;
        bitmap_ = bitmap;
        srcW_ = sw;
        srcH_ = sh;
        dstW_ = tw;
        dstH_ = th;
        const std::size_t need = static_cast<std::size_t>(tw) * static_cast<std::size_t>(th) * 4;
        if (buffer_.size() < need) buffer_.resize(need);
        return ok();
    }

    // Frees the GDI objects; the buffer and image stay for the next size.
    void release() {
        if (previous_ != nullptr && memDC_ != nullptr) SelectObject(memDC_, previous_);
        previous_ = nullptr;
        if (bitmap_ != nullptr) DeleteObject(bitmap_);
        if (memDC_ != nullptr) DeleteDC(memDC_);
        bitmap_ = nullptr;
        memDC_ = nullptr;
        srcW_ = srcH_ = dstW_ = dstH_ = 0;
    }

    int srcW_ = 0, srcH_ = 0, dstW_ = 0, dstH_ = 0;
    HDC memDC_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    std::mutex mu_;  // one capture at a time: they share the GDI objects and the buffer
    std::optional<Rect> requested_;  // what the captures read; nothing: the primary monitor
    std::vector<std::uint8_t> buffer_;  // BGRA from GetDIBits; only ever grows
};

}  // namespace

Result<std::unique_ptr<stream::ScreenSource>> makeScreenSource() {
    return std::unique_ptr<stream::ScreenSource>(std::make_unique<GdiScreenSource>());
}

}  // namespace brindle::platform
