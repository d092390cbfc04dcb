#include "platform/windows/frame_draw.h"

#include <cstddef>

#include "core/stream/aspect_fit.h"

namespace brindle::platform {

RECT drawRemoteFrame(HDC dc, RECT rect, const stream::RemoteFrame* frame) {
    if (frame == nullptr || frame->BGRA.empty()) return rect;
    // A short buffer would make StretchDIBits read past its end.
    if (frame->Width > 0 && frame->Height > 0 &&
        frame->BGRA.size() < static_cast<std::size_t>(frame->Width) * static_cast<std::size_t>(frame->Height) * 4)
        return rect;
    const Rect fit = stream::aspectFit({rect.left, rect.top, rect.right, rect.bottom}, frame->Width, frame->Height);

    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = frame->Width;
    bmi.bmiHeader.biHeight = -frame->Height;  // top row first
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;

    // COLORONCOLOR: fast enough to repaint every frame; HALFTONE is too slow here.
    SetStretchBltMode(dc, COLORONCOLOR);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchDIBits(dc, fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top, 0, 0, frame->Width, frame->Height,
                  frame->BGRA.data(), &bmi, DIB_RGB_COLORS, SRCCOPY);
    return RECT{fit.left, fit.top, fit.right, fit.bottom};
}

}  // namespace brindle::platform
