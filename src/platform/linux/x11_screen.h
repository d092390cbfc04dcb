#pragma once
// The X11 screen as a ScreenSource: a part of the default screen's root window (the RandR
// primary monitor unless told otherwise), read through MIT-SHM
// (or plain GetImage where shared memory is unavailable) and converted to RGBA. Where the
// server reports damage, a capture reads and converts only what changed since the previous
// one into the same frame, an unchanged screen costs nothing, and a change wakes the listener.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/base/error.h"
#include "core/stream/image.h"
#include "core/stream/screen_source.h"

namespace brindle::platform {

using stream::ImageView;
using stream::RGBAImage;

// Byte offsets of red, green and blue inside one 4-byte X pixel.
struct PixelLayout {
    int red = 2, green = 1, blue = 0;
    friend bool operator==(const PixelLayout&, const PixelLayout&) = default;
};

// The layout of a ZPixmap pixel, or nothing unless it is 32 bits with each colour one whole
// byte. `msbFirst`: the image byte order is MSBFirst.
std::optional<PixelLayout> pixelLayout(int bitsPerPixel, bool msbFirst, unsigned long redMask, unsigned long greenMask,
                                       unsigned long blueMask);

// Copies 4-byte X pixels into `out` (already sized like `src`) as RGBA with A = 255.
void toRGBA(const ImageView& src, PixelLayout layout, RGBAImage& out);
// The same into `out` with the top-left corner of `src` at (x, y); `src` must fit there.
void toRGBAAt(const ImageView& src, PixelLayout layout, RGBAImage& out, int x, int y);

class X11ScreenSource : public stream::ScreenSource {
public:
    // Opens its own connection to `display` (nullptr: $DISPLAY). `allowShm` false reads with
    // plain GetImage even where MIT-SHM works.
    // `allowDamage` false reads the whole screen at every capture.
    static Result<std::unique_ptr<X11ScreenSource>> open(const char* display = nullptr, bool allowShm = true,
                                                         bool allowDamage = true);
    ~X11ScreenSource() override;

    std::pair<std::int64_t, std::int64_t> screenSize() override;
    stream::CaptureResult capture(RGBAImage& frame, std::int64_t widthLimit, std::int64_t heightLimit,
                                  bool afterInput) override;
    void setChangeListener(std::function<void()> wake) override;
    // The RandR 1.5 monitors; the whole root as one where the server reports none.
    std::vector<stream::Monitor> monitors() override;
    Rect desktop() override;
    void setCaptureArea(const std::optional<Rect>& area) override;

    // True while captures go through shared memory.
    bool usesShm() const;
    // True when the server reports damage, so captures follow it.
    bool followsDamage() const;
    // The buffer the last scaled capture was shrunk into; null before the first one.
    const std::uint8_t* scaleBuffer() const;

private:
    struct State;
    explicit X11ScreenSource(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

Result<std::unique_ptr<stream::ScreenSource>> makeX11ScreenSource(const char* display = nullptr);

}  // namespace brindle::platform
