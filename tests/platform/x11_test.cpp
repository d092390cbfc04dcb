/*
 * Tests X11 screen capture, pixel scaling, key mapping, input injection and the keyboard grab,
 * with a real X server wherever the result depends on one. The opening tests are plain arithmetic
 * and table lookups. The later ones build on fixtures that hold the test's own connection while a
 * capture source or injector works on a second one, so effects are ordered with XSync or awaited
 * with a ten-second deadline. Some groups use the display in $DISPLAY and skip without it; others
 * start a private Xvfb whose layout, monitors or life they change. A program-wide allocation
 * counter shows that repeated work reuses its buffers.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/signal.h"
#include "core/input/sanitize.h"
#include "core/stream/box_scale.h"
#include "core/stream/screen_source.h"
#include "platform/keyboard_grab.h"
#include "platform/linux/keymap.h"
#include "platform/linux/x11_injector.h"
#include "platform/linux/xkb_keys.h"
#include "platform/linux/x11_screen.h"
#include "support/process.h"
#include "support/x_server.h"
#include "support/screen_source_contract.h"
#include "support/x_desk.h"

// X headers last: they define macros such as Status and None.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

// Every allocation in this program is counted, to show that steady-state work makes none.
// The replacements pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {

using namespace brindle::stream;

// Tests read this before and after a call and compare the two values, so an allocation made by
// another thread in between would count too. It is atomic because operator new may run on several
// threads at once. Direct malloc calls do not pass through operator new and leave it unchanged.
std::atomic<long> gAllocations{0};
}
// The count goes up before malloc is tried, so a failed attempt counts as well. A request for zero
// bytes asks for one instead: malloc(0) may return null, which would be taken for exhausted memory
// and thrown as bad_alloc. The default array form ends up here too; the over-aligned forms are not
// replaced and so are not counted.
void* operator new(std::size_t n) {
    ++gAllocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both the plain and the sized form
// must end in free. The size argument is not needed for that.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace brindle::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScreenSourceContract;

// ---------------------------------------------------------------------------------------------
// Size and pixel arithmetic: no display needed.

TEST(FitSize, ShrinksToTheLimitsKeepingTheShapeAndNeverGrows) {
    // Source size, limits and expected size, in that order.
    struct Case {
        std::int64_t sw, sh, mw, mh, w, h;
    };
    // The smaller of the two ratios scales both sides. For 1920x1200 in 1920x1080 the ratios are 1
    // and 0.9, so the height binds and the width becomes 1920 * 0.9 = 1728. A limit of zero or
    // less on either axis switches off both: with -1 and 720 the size stays 1920x1080 although
    // 1080 is above 720. A side that would vanish is kept at 1, as in 1920x1080 within 1x1, but an
    // empty screen stays 0x0.
    const Case cases[] = {
        {2560, 1440, 1920, 1080, 1920, 1080},  // same shape
        {1920, 1200, 1920, 1080, 1728, 1080},  // height binds
        {1280, 1024, 1280, 720, 900, 720},
        {1920, 1080, 960, 1080, 960, 540},     // width binds
        {1920, 1080, 1920, 1080, 1920, 1080},  // exactly the limits
        {1920, 1080, 0, 0, 1920, 1080},        // no limits
        {1920, 1080, -1, 720, 1920, 1080},
        {1920, 1080, 1280, -5, 1920, 1080},
        {800, 600, 1920, 1080, 800, 600},      // smaller than the limits
        {1920, 1080, 1, 1, 1, 1},              // a side would round to 0
        {1920, 10, 100, 100, 100, 1},
        {10, 1920, 100, 100, 1, 100},
        {0, 0, 1920, 1080, 0, 0},              // no screen
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitSize(c.sw, c.sh, c.mw, c.mh), std::make_pair(c.w, c.h))
            << c.sw << "x" << c.sh << " in " << c.mw << "x" << c.mh;
    }
}

// A width × height image of 4-byte pixels, `pad` spare bytes at the end of each row.
struct Bytes4 {
    // Members are initialised in the order they are declared, so stride has to stay ahead of data,
    // whose size is computed from it. The buffer starts out all zero, padding included.
    int width, height, stride;
    std::vector<std::uint8_t> data;
    Bytes4(int w, int h, int pad = 0) : width(w), height(h), stride(w * 4 + pad), data(std::size_t(stride) * h) {}
    std::uint8_t* at(int x, int y) { return data.data() + std::size_t(y) * stride + std::size_t(x) * 4; }
    // The view points into data without copying it, so it holds only while this object lives and
    // its vector is not resized.
    ImageView view() const { return {data.data(), width, height, stride}; }
};

// The area average of one output pixel, straight from the definition.
double areaAverage(const Bytes4& src, int dw, int dh, int ox, int oy, int channel) {
    // The footprint of an output pixel runs from x0 to x1 in source coordinates and may begin or
    // end inside a source pixel. Shrinking 5 pixels to 2 gives output pixel 0 the range 0 to 2.5:
    // with values 10, 20, 30 the sum is 10 + 20 + 0.5 * 30 = 45, and 45 / 2.5 = 18. Pixel 1 covers
    // 2.5 to 5 and gets (15 + 40 + 50) / 2.5 = 42. The table of the next test expects the same two
    // numbers.
    const double x0 = double(ox) * src.width / dw, x1 = double(ox + 1) * src.width / dw;
    const double y0 = double(oy) * src.height / dh, y1 = double(oy + 1) * src.height / dh;
    double sum = 0;
    for (int y = int(y0); y < src.height && y < y1; ++y) {
        // The overlap of this source row with the footprint: 1 for a row wholly inside, a fraction
        // for one cut by the upper or lower edge. wx does the same for columns, and the product of
        // both is the covered area of the pixel.
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = int(x0); x < src.width && x < x1; ++x) {
            const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
            sum += wx * wy * src.data[std::size_t(y) * src.stride + std::size_t(x) * 4 + channel];
        }
    }
    return sum / ((x1 - x0) * (y1 - y0));
}

TEST(BoxScaler, AveragesTheCoveredAreaIncludingPartlyCoveredPixels) {
    struct Case {
        const char* name;
        int sw, sh, dw, dh;
        std::function<int(int x, int y)> value;
        std::vector<int> expected;  // first byte of each output pixel, row by row
    };
    // The expected values fix the rounding as well as the weights. Two of four pixels at 255 give
    // 127.5, which must become 128. In the 3x3 blocks, four white pixels of nine give 113.3 and
    // five give 141.7, so the blocks read 113 or 142 depending on which colour holds the corner.
    // An empty list stands for 77 in each output pixel, which shows that the weights at 10:9 add
    // up to exactly one.
    const Case cases[] = {
        {"2x2 checker", 4, 4, 2, 2, [](int x, int y) { return (x + y) % 2 ? 255 : 0; }, {128, 128, 128, 128}},
        {"3 to 1", 3, 1, 1, 1, [](int x, int) { return x == 2 ? 255 : 0; }, {85}},
        {"3x3 checker blocks", 6, 6, 2, 2, [](int x, int y) { return (x + y) % 2 ? 255 : 0; },
         {113, 142, 142, 113}},
        {"2.5 to 1", 5, 1, 2, 1, [](int x, int) { return 10 * (x + 1); }, {18, 42}},
        {"unscaled axis", 4, 2, 2, 2, [](int x, int y) { return 40 * x + y; }, {20, 100, 21, 101}},
        {"uniform at 10:9", 1920, 1200, 1728, 1080, [](int, int) { return 77; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Source and destination get different row padding, 12 and 8 bytes, so a scaler that
        // computed row starts from the width instead of the stride would read or write the wrong
        // pixels.
        Bytes4 src(c.sw, c.sh, 12);
        for (int y = 0; y < c.sh; ++y)
            for (int x = 0; x < c.sw; ++x)
                for (int ch = 0; ch < 4; ++ch) src.at(x, y)[ch] = static_cast<std::uint8_t>(c.value(x, y));
        Bytes4 dst(c.dw, c.dh, 8);
        BoxScaler scaler;
        scaler.scale(src.view(), dst.data.data(), dst.stride, c.dw, c.dh);
        for (int y = 0; y < c.dh; ++y) {
            for (int x = 0; x < c.dw; ++x) {
                const int want = c.expected.empty() ? 77 : c.expected[std::size_t(y) * c.dw + x];
                for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(dst.at(x, y)[ch], want) << x << "," << y << " byte " << ch;
            }
        }
    }
}

// Compares against the floating-point reference rather than a table. The sizes cover uneven ratios
// on both axes, an exact half, a shrink by a single pixel (50x40 to 49x39) and an axis that keeps
// its length (200 rows to 200). The tolerance of one step leaves room for integer arithmetic and
// rounding in the scaler.
TEST(BoxScaler, MatchesTheAreaAverageOnNoiseAndKeepsChannelsApart) {
    std::mt19937 rng(7);
    struct Size {
        int sw, sh, dw, dh;
    };
    for (Size s : {Size{37, 23, 10, 9}, Size{64, 48, 32, 24}, Size{50, 40, 49, 39}, Size{17, 5, 3, 2},
                   Size{300, 200, 7, 200}}) {
        SCOPED_TRACE(std::to_string(s.sw) + "x" + std::to_string(s.sh) + " to " + std::to_string(s.dw) + "x" +
                     std::to_string(s.dh));
        Bytes4 src(s.sw, s.sh, 4);
        // The fixed seed makes the noise the same on each run. It fills the row padding and all
        // four channels independently, so a padding byte or a neighbouring channel slipping into a
        // sum would move the average away from the reference.
        for (auto& b : src.data) b = static_cast<std::uint8_t>(rng());
        Bytes4 dst(s.dw, s.dh);
        BoxScaler scaler;
        scaler.scale(src.view(), dst.data.data(), dst.stride, s.dw, s.dh);
        for (int y = 0; y < s.dh; ++y)
            for (int x = 0; x < s.dw; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_NEAR(dst.at(x, y)[ch], areaAverage(src, s.dw, s.dh, x, y, ch), 1.0)
                        << x << "," << y << " byte " << ch;
    }
}

// The first call may size the scaler's working buffers; the second, with the same sizes, must find
// them ready. Between the two the source turns from all 0 to all 200, so the last byte of the last
// output pixel can be 200 only if nothing of the first picture is mixed in.
TEST(BoxScaler, SeesNewPixelsAndAllocatesNothingOnceSized) {
    Bytes4 src(40, 30);
    Bytes4 dst(16, 12);
    BoxScaler scaler;
    scaler.scale(src.view(), dst.data.data(), dst.stride, 16, 12);
    std::fill(src.data.begin(), src.data.end(), 200);
    const long before = gAllocations.load();
    scaler.scale(src.view(), dst.data.data(), dst.stride, 16, 12);
    EXPECT_EQ(gAllocations.load(), before);
    EXPECT_EQ(dst.at(15, 11)[3], 200);  // no row kept from the previous picture
}

// A layout holds, for red, green and blue, the byte offset within a pixel in memory. The mask
// 0xFF0000 covers bits 16 to 23, which is byte 2 when the least significant byte comes first and
// byte 3 - 2 = 1 when the most significant one does. Masks that are empty, overlap, or are not
// exactly one whole byte give no layout, and neither does a pixel size other than 32 bits.
TEST(PixelLayout, AcceptsWholeByteColoursOfThirtyTwoBitPixelsOnly) {
    struct Case {
        int bpp;
        bool msb;
        unsigned long r, g, b;
        std::optional<PixelLayout> want;
    };
    const Case cases[] = {
        {32, false, 0xFF0000, 0xFF00, 0xFF, PixelLayout{2, 1, 0}},  // BGRX in memory
        {32, true, 0xFF0000, 0xFF00, 0xFF, PixelLayout{1, 2, 3}},   // XRGB in memory
        {32, false, 0xFF, 0xFF00, 0xFF0000, PixelLayout{0, 1, 2}},  // RGBX
        {32, false, 0xFF000000, 0xFF0000, 0xFF00, PixelLayout{3, 2, 1}},
        {16, false, 0xF800, 0x7E0, 0x1F, std::nullopt},             // depth 16
        {24, false, 0xFF0000, 0xFF00, 0xFF, std::nullopt},          // packed 3-byte pixels
        {32, false, 0x3FF00000, 0xFFC00, 0x3FF, std::nullopt},      // 10 bits a colour
        {32, false, 0xFF0000, 0xFF0000, 0xFF, std::nullopt},        // overlapping
        {32, false, 0, 0xFF00, 0xFF, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pixelLayout(c.bpp, c.msb, c.r, c.g, c.b), c.want) << std::hex << c.r;
}

// The three colours are drawn from separate ranges, 0 to 42 for red, 100 to 104 for green and 200
// to 202 for blue, so exchanged channels cannot compare equal by chance. They also vary with x and
// y, which exposes a wrong row start, as the source has 8 spare bytes per row. The third layout
// leaves its unused byte in the middle of the pixel instead of at an end.
TEST(PixelLayout, ConversionPutsRedGreenBlueInOrderWithOpaqueAlpha) {
    for (PixelLayout layout : {PixelLayout{2, 1, 0}, PixelLayout{1, 2, 3}, PixelLayout{0, 3, 2}}) {
        Bytes4 src(5, 3, 8);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                std::uint8_t* p = src.at(x, y);
                p[0] = p[1] = p[2] = p[3] = 0x5A;  // what the unused byte holds does not matter
                p[layout.red] = static_cast<std::uint8_t>(10 * x + y);
                p[layout.green] = static_cast<std::uint8_t>(100 + x);
                p[layout.blue] = static_cast<std::uint8_t>(200 + y);
            }
        }
        RGBAImage out;
        out.resize(5, 3);
        toRGBA(src.view(), layout, out);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                const std::uint8_t* o = out.pixels.data() + y * out.stride + x * 4;
                ASSERT_EQ((std::vector<int>{o[0], o[1], o[2], o[3]}), (std::vector<int>{10 * x + y, 100 + x, 200 + y, 255}))
                    << x << "," << y << " layout " << layout.red << layout.green << layout.blue;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Virtual keys and keysyms.

TEST(Keymap, VirtualKeysPressTheirUSLayoutKeysyms) {
    // The extended flag tells apart keys that share a virtual key: 0x0D is Return without it and
    // the keypad's Enter with it, 0x11 is left or right Control. Codes without a key give
    // NoSymbol, including one above 0xFF.
    struct Case {
        std::uint16_t vk;
        bool extended;
        std::uint32_t sym;
    };
    const Case cases[] = {
        {0x41, false, XK_a}, {0x5A, false, XK_z}, {0x30, false, XK_0}, {0x39, false, XK_9},
        {0x70, false, XK_F1}, {0x74, false, XK_F5}, {0x87, false, XK_F24},
        {0x08, false, XK_BackSpace}, {0x09, false, XK_Tab}, {0x0D, false, XK_Return}, {0x0D, true, XK_KP_Enter},
        {0x13, false, XK_Pause}, {0x14, false, XK_Caps_Lock}, {0x1B, false, XK_Escape}, {0x20, false, XK_space},
        {0x21, true, XK_Prior}, {0x22, true, XK_Next}, {0x23, true, XK_End}, {0x24, true, XK_Home},
        {0x25, true, XK_Left}, {0x26, true, XK_Up}, {0x27, true, XK_Right}, {0x28, true, XK_Down},
        {0x2C, false, XK_Print}, {0x2D, true, XK_Insert}, {0x2E, true, XK_Delete}, {0x5D, true, XK_Menu},
        {0x90, true, XK_Num_Lock}, {0x91, false, XK_Scroll_Lock},
        {0x10, false, XK_Shift_L}, {0x11, false, XK_Control_L}, {0x11, true, XK_Control_R},
        {0x12, false, XK_Alt_L}, {0x12, true, XK_Alt_R},
        {0xA0, false, XK_Shift_L}, {0xA1, false, XK_Shift_R}, {0xA2, false, XK_Control_L},
        {0xA3, true, XK_Control_R}, {0xA4, false, XK_Alt_L}, {0xA5, true, XK_Alt_R},
        {0x5B, true, XK_Super_L}, {0x5C, true, XK_Super_R},
        {0x60, false, XK_KP_0}, {0x69, false, XK_KP_9}, {0x6A, false, XK_KP_Multiply}, {0x6B, false, XK_KP_Add},
        {0x6C, false, XK_KP_Separator}, {0x6D, false, XK_KP_Subtract}, {0x6E, false, XK_KP_Decimal},
        {0x6F, true, XK_KP_Divide},
        {0xBA, false, XK_semicolon}, {0xBB, false, XK_equal}, {0xBC, false, XK_comma}, {0xBD, false, XK_minus},
        {0xBE, false, XK_period}, {0xBF, false, XK_slash}, {0xC0, false, XK_grave}, {0xDB, false, XK_bracketleft},
        {0xDC, false, XK_backslash}, {0xDD, false, XK_bracketright}, {0xDE, false, XK_apostrophe},
        {0x00, false, NoSymbol}, {0x07, false, NoSymbol}, {0xFF, false, NoSymbol}, {0x1234, false, NoSymbol},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keysymForVirtualKey(c.vk, c.extended), c.sym) << std::hex << "vk " << c.vk << " ext " << c.extended;
}

TEST(Keymap, KeysymsMapBackToTheKeyThatTypesThem) {
    struct Case {
        std::uint32_t sym;
        std::uint16_t vk;
    };
    // A shifted symbol leads back to the key that carries it on a US layout, so XK_parenright
    // gives 0x30 just as XK_0 does. The way back loses some detail: both Return and keypad Enter
    // give 0x0D, and XK_KP_Home gives the same 0x24 as the Home key. A keysym that no US key
    // types, such as XK_eacute, gives 0.
    const Case cases[] = {
        {XK_a, 0x41}, {XK_A, 0x41}, {XK_z, 0x5A}, {XK_Z, 0x5A}, {XK_0, 0x30}, {XK_parenright, 0x30},
        {XK_exclam, 0x31}, {XK_at, 0x32}, {XK_F13, 0x7C}, {XK_colon, 0xBA}, {XK_semicolon, 0xBA},
        {XK_plus, 0xBB}, {XK_less, 0xBC}, {XK_underscore, 0xBD}, {XK_greater, 0xBE}, {XK_question, 0xBF},
        {XK_asciitilde, 0xC0}, {XK_braceleft, 0xDB}, {XK_bar, 0xDC}, {XK_braceright, 0xDD}, {XK_quotedbl, 0xDE},
        {XK_Return, 0x0D}, {XK_KP_Enter, 0x0D}, {XK_ISO_Left_Tab, 0x09}, {XK_Shift_L, 0xA0}, {XK_Shift_R, 0xA1},
        {XK_Control_L, 0xA2}, {XK_Control_R, 0xA3}, {XK_Alt_L, 0xA4}, {XK_Alt_R, 0xA5},
        {XK_ISO_Level3_Shift, 0xA5}, {XK_Super_L, 0x5B}, {XK_Super_R, 0x5C}, {XK_Menu, 0x5D},
        {XK_Print, 0x2C}, {XK_KP_0, 0x60}, {XK_KP_Divide, 0x6F}, {XK_KP_Home, 0x24}, {XK_KP_Delete, 0x2E},
        {XK_Num_Lock, 0x90}, {XK_Caps_Lock, 0x14},
        {NoSymbol, 0}, {XK_eacute, 0}, {0x12345678, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(virtualKeyForKeysym(c.sym), c.vk) << std::hex << "keysym " << c.sym;

    // Every key the forward table presses reports its own code, apart from the generic
    // Shift/Ctrl/Alt (reported by side) and VK_PRINT (the Print key is VK_SNAPSHOT).
    for (std::uint16_t vk = 1; vk < 256; ++vk) {
        // The extended flag is left at its default here, so this round trip covers the plain form
        // of each code. Codes without a keysym have nothing to map back and are passed over.
        const std::uint32_t sym = keysymForVirtualKey(vk);
        if (sym == NoSymbol || (vk >= 0x10 && vk <= 0x12) || vk == 0x2A) continue;
        EXPECT_EQ(virtualKeyForKeysym(sym), vk) << std::hex << "vk " << vk;
    }
}

// ---------------------------------------------------------------------------------------------
// Under X: the display in $DISPLAY (CI runs Xvfb at 1920×1080×24).

// Runs `act` until `done` or ten seconds pass; X servers act on other clients' requests in
// their own time, so the effect of another connection is waited for, not assumed.
bool eventually(const std::function<bool()>& done) {
    // The condition is tested before the clock, so it is evaluated at least once and a success on
    // the last round still counts. It runs again about every two milliseconds and may therefore be
    // called many times; conditions that talk to the server must tolerate that.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::usleep(2000);
    }
    return true;
}

// An X server resets when its last client leaves and refuses connections meanwhile, so one
// connection stays open for the whole program; opening waits out a reset already under way.
Display* openDisplay() {
    // Yields null if no connection succeeds within the ten seconds, so callers have to check it.
    Display* d = nullptr;
    eventually([&] { return (d = XOpenDisplay(nullptr)) != nullptr; });
    return d;
}

// The pixel value of a colour on the default visual.
unsigned long pixelOn(Display* dpy, int r, int g, int b) {
    // Moves each 8-bit colour value to the lowest set bit of its mask: red 0x12 with mask 0xFF0000
    // becomes 0x120000. The masks must not be zero, since counting the trailing zeros of 0 is
    // undefined, and they need to be eight bits wide, because a narrower mask would cut off the
    // high bits of the value.
    Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
    auto place = [](int value, unsigned long mask) {
        return (static_cast<unsigned long>(value) << __builtin_ctzl(mask)) & mask;
    };
    return place(r, v->red_mask) | place(g, v->green_mask) | place(b, v->blue_mask);
}

// Gives each test its own connection, screen size and windows. Fixtures that use a server of their
// own replace SetUp and call connect with its name. A test that closes the connection itself must
// clear windows_ and set dpy_ to null, or TearDown would use both again.
class X11Display : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "DISPLAY is not set";
        // Initialised once, by the first test that gets this far, and deliberately not closed. If
        // opening fails, each later test sees the same null and fails here without waiting again.
        static Display* const keeper = openDisplay();
        ASSERT_NE(keeper, nullptr) << "cannot open $DISPLAY";
        connect(nullptr);
    }
    // Opens `name` (nullptr: $DISPLAY) for the test.
    void connect(const char* name) {
        dpy_ = XOpenDisplay(name);
        ASSERT_NE(dpy_, nullptr) << "cannot open " << (name != nullptr ? name : "$DISPLAY");
        root_ = DefaultRootWindow(dpy_);
        sw_ = DisplayWidth(dpy_, DefaultScreen(dpy_));
        sh_ = DisplayHeight(dpy_, DefaultScreen(dpy_));
        // Like a toolkit, follow keyboard map changes through XKB: an XKB-aware Xlib client
        // gets no core MappingNotify, and its cached map would miss borrowed keycodes.
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        // Stores the base code of XKB events in xkbEvent_. nextEvent compares event types with it
        // to find the map notifications selected on the next line.
        ASSERT_TRUE(XkbQueryExtension(dpy_, &opcode, &xkbEvent_, &error, &major, &minor));
        XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    }
    void TearDown() override {
        // The connection is null when the test was skipped before connecting or has already closed
        // it; there is nothing left to release then.
        if (dpy_ == nullptr) return;
        for (Window w : windows_) XDestroyWindow(dpy_, w);
        XCloseDisplay(dpy_);
    }

    // A mapped, raised window that no window manager moves, receiving `mask` events.
    Window makeWindow(int x, int y, int w, int h, long mask) {
        // Returns only after the server reports the window as mapped. What is drawn into an
        // unmapped window is lost, and XSetInputFocus on one that is not viewable is an error, so
        // callers rely on this wait. Events queued ahead of the MapNotify are read and dropped on
        // the way. StructureNotifyMask is added to the caller's mask because the MapNotify would
        // not be delivered without it.
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = BlackPixel(dpy_, DefaultScreen(dpy_));
        a.event_mask = mask | StructureNotifyMask;
        Window win = XCreateWindow(dpy_, root_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                   CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        windows_.push_back(win);
        XMapRaised(dpy_, win);
        XEvent ev;
        EXPECT_TRUE(nextEvent(ev, [&](const XEvent& e) { return e.type == MapNotify && e.xmap.window == win; }));
        return win;
    }

    // The next event that `match` accepts, skipping others; false after ten seconds.
    bool nextEvent(XEvent& ev, const std::function<bool(const XEvent&)>& match) {
        // Reads events strictly in order and drops those that do not match, so a test has to ask
        // for events in the order they arrive. The deadline is looked at when the queue has run
        // empty, and XPending also sends out requests still buffered on this connection before the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            while (XPending(dpy_) > 0) {
                XNextEvent(dpy_, &ev);
                // The cached keyboard map is brought up to date for each notification, before
                // match sees the event and even when match then rejects it. Without this, a later
                // lookup of a key event on a borrowed keycode would use the old map and yield no
                // symbol or a stale one.
                if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
                if (ev.type == xkbEvent_ && reinterpret_cast<XkbEvent&>(ev).any.xkb_type == XkbMapNotify)
                    XkbRefreshKeyboardMapping(&reinterpret_cast<XkbEvent&>(ev).map);
                if (match(ev)) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // Waits on the socket in slices of at most 100 ms, then looks at Xlib's queue and the
            // deadline again.
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
        }
    }

    unsigned long pixelOf(int r, int g, int b) const { return pixelOn(dpy_, r, g, b); }

    Display* dpy_ = nullptr;
    Window root_ = 0;
    int sw_ = 0, sh_ = 0;
    // Starts at -1, which no event type equals, until connect learns the real code.
    int xkbEvent_ = -1;
    // Windows in the order makeWindow created them, destroyed by TearDown. The capture fixture
    // makes the picture's window in its SetUp, so back() is that window as long as a test adds no
    // other.
    std::vector<Window> windows_;
};

// The picture drawn for capture tests: four solid blocks over a one-pixel checkerboard.
struct Rgb {
    int r, g, b;
};
// Position and size of the picture on the screen. The screen must reach at least to 440x280 for
// the whole picture to be visible.
constexpr int kPicX = 200, kPicY = 160, kPicW = 240, kPicH = 120;
// Takes coordinates within the picture, x from 0 to 239; a larger x would index past the four
// blocks. The top 60 rows hold blocks 60 pixels wide, so x = 130 falls in block 2, blue. Below
// them the colour changes with each pixel, which makes a shift of one pixel in either direction
// visible.
Rgb picture(int x, int y) {
    static const Rgb blocks[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0x12, 0x34, 0x56}};
    if (y < 60) return blocks[x / 60];
    return (x + y) % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
}

// Draws a picture with known pixels through the test's connection, which the tests then capture
// through a source with a connection of its own. The two checks compare a frame with the picture
// function rather than with another read of the screen.
class X11Capture : public X11Display {
protected:
    void SetUp() override {
        X11Display::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it has
        // to be asked about here. Going on would use a null connection.
        if (IsSkipped() || HasFatalFailure()) return;
        Window win = makeWindow(kPicX, kPicY, kPicW, kPicH, 0);
        Visual* visual = DefaultVisual(dpy_, DefaultScreen(dpy_));
        XImage* img = XCreateImage(dpy_, visual, static_cast<unsigned>(DefaultDepth(dpy_, DefaultScreen(dpy_))),
                                   ZPixmap, 0, nullptr, kPicW, kPicH, 32, 0);
        ASSERT_NE(img, nullptr);
        // Allocated with malloc because XDestroyImage releases the pixel buffer along with the
        // image. The row length comes from Xlib, which computed it from the depth and the 32-bit
        // row alignment when the image was created with a row length of 0.
        img->data = static_cast<char*>(std::malloc(std::size_t(img->bytes_per_line) * kPicH));
        for (int y = 0; y < kPicH; ++y)
            for (int x = 0; x < kPicW; ++x) {
                Rgb c = picture(x, y);
                XPutPixel(img, x, y, pixelOf(c.r, c.g, c.b));
            }
        XPutImage(dpy_, win, DefaultGC(dpy_, DefaultScreen(dpy_)), img, 0, 0, 0, 0, kPicW, kPicH);
        XDestroyImage(img);
        // Waits until the server has drawn the picture. The source under test uses another
        // connection, and the server promises no order between requests of different clients.
        XSync(dpy_, False);
    }

    // Every pixel of the picture, exactly, in a full-size capture.
    static void expectPicture(const RGBAImage& img) {
        // Expects a frame that starts at the screen's origin and is not scaled, since it looks for
        // the picture at kPicX, kPicY in the frame itself. The alpha byte must be 255 as well.
        for (int y = 0; y < kPicH; ++y) {
            for (int x = 0; x < kPicW; ++x) {
                const std::uint8_t* p = img.pixels.data() + std::size_t(kPicY + y) * img.stride + (kPicX + x) * 4;
                const Rgb c = picture(x, y);
                ASSERT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{c.r, c.g, c.b, 255}))
                    << "picture pixel " << x << "," << y;
            }
        }
    }

    // The picture in a capture shrunk to img.width × img.height: output pixels whose source
    // area lies inside it match the area average within one step.
    void expectScaledPicture(const RGBAImage& img) const {
        // An RGBA copy of the picture without its screen offset, so screen coordinates have kPicX
        // and kPicY subtracted before they index it.
        Bytes4 screenPart(kPicW, kPicH);
        for (int y = 0; y < kPicH; ++y)
            for (int x = 0; x < kPicW; ++x) {
                Rgb c = picture(x, y);
                std::uint8_t* p = screenPart.at(x, y);
                p[0] = std::uint8_t(c.r), p[1] = std::uint8_t(c.g), p[2] = std::uint8_t(c.b), p[3] = 255;
            }
        int checked = 0;
        for (int oy = 0; oy < img.height; ++oy) {
            for (int ox = 0; ox < img.width; ++ox) {
                const double x0 = double(ox) * sw_ / img.width, x1 = double(ox + 1) * sw_ / img.width;
                const double y0 = double(oy) * sh_ / img.height, y1 = double(oy + 1) * sh_ / img.height;
                // Output pixels whose footprint reaches beyond the picture are left out, because
                // what lies around it on the screen is not known here. On a 1920-pixel screen at
                // half size, output pixel 100 covers columns 200 to 202 and is the first one
                // checked; pixel 99 covers 198 to 200 and is skipped.
                if (x0 < kPicX || x1 > kPicX + kPicW || y0 < kPicY || y1 > kPicY + kPicH) continue;
                const std::uint8_t* p = img.pixels.data() + std::size_t(oy) * img.stride + std::size_t(ox) * 4;
                for (int ch = 0; ch < 3; ++ch) {
                    // The average over the same footprint, measured inside the picture.
                    double sum = 0;
                    for (int y = int(y0); y < y1; ++y)
                        for (int x = int(x0); x < x1; ++x) {
                            const double w = (std::min<double>(x + 1, x1) - std::max<double>(x, x0)) *
                                             (std::min<double>(y + 1, y1) - std::max<double>(y, y0));
                            sum += w * screenPart.at(x - kPicX, y - kPicY)[ch];
                        }
                    ASSERT_NEAR(p[ch], sum / ((x1 - x0) * (y1 - y0)), 1.0) << ox << "," << oy << " ch " << ch;
                }
                ASSERT_EQ(p[3], 255);
                ++checked;
            }
        }
        // Guards against a test that passes because it compared almost nothing. On a 1920x1080
        // screen shrunk to a fifth, each output pixel covers 5x5 source pixels, which leaves 240 /
        // 5 * 120 / 5 = 48 * 24 = 1152 pixels inside the picture, just above the bound.
        EXPECT_GT(checked, 1000);
    }
};

// Modes (octal, with SHM_DEST 01000 once marked for removal) of the System V shared-memory
// segments this process created.
std::vector<unsigned> ownSegmentModes() {
    // Reads the kernel's table of segments and keeps the rows whose creator is this process, so
    // segments of other programs do not disturb the result. The permission column is octal text
    // and is parsed as such. If the table cannot be opened, the list is empty.
    std::vector<unsigned> modes;
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key = 0, id = 0, size = 0, creator = 0;
        std::string perms;
        fields >> key >> id >> perms >> size >> creator;
        if (creator == ::getpid()) modes.push_back(static_cast<unsigned>(std::stoul(perms, nullptr, 8)));
    }
    return modes;
}

TEST_F(X11Capture, SharedMemoryIsPrivateAndCannotOutliveTheProcess) {
    // The checks below count segments of the whole process, so they need a start with no other
    // shared-memory source alive.
    ASSERT_TRUE(ownSegmentModes().empty());
    {
        auto src = X11ScreenSource::open(nullptr, true);
        ASSERT_TRUE(src) << src.error().message();
        RGBAImage frame;
        ASSERT_TRUE((*src)->capture(frame, 0, 0, false).ok());
        ASSERT_TRUE((*src)->usesShm());
        // 01600 is the removal mark 01000 plus read and write for the owner, 0600. A marked
        // segment stays usable while it is attached and is freed by the kernel at the last detach,
        // so it disappears even if the process dies without cleaning up.
        EXPECT_EQ(ownSegmentModes(), std::vector<unsigned>{01600}) << "owner-only and already marked for removal";
        ASSERT_TRUE((*src)->capture(frame, sw_ / 2, sh_ / 2, false).ok());
        EXPECT_EQ(ownSegmentModes().size(), 1u) << "one segment, kept across sizes of the output";
    }
    EXPECT_TRUE(ownSegmentModes().empty());
}

// Runs both ways of reading the screen against the same exact pixels. usesShm is compared with
// what was asked for, because a quiet fallback to the other way would leave one of them untested
// while the test still passed.
TEST_F(X11Capture, FullSizeCaptureHasTheExactPixelsThroughSharedMemoryAndWithout) {
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "MIT-SHM" : "GetImage");
        auto src = X11ScreenSource::open(nullptr, shm);
        ASSERT_TRUE(src) << src.error().message();
        EXPECT_EQ((*src)->screenSize(), std::make_pair(std::int64_t{sw_}, std::int64_t{sh_}));
        RGBAImage img;
        auto got = (*src)->capture(img, 0, 0, false);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ((*src)->usesShm(), shm) << "the server refused the shared-memory segment";
        ASSERT_EQ(img.width, sw_);
        ASSERT_EQ(img.height, sh_);
        ASSERT_EQ(img.stride, sw_ * 4);
        expectPicture(img);
        // Limits at or above the screen size do not scale.
        RGBAImage again;
        got = (*src)->capture(again, sw_ + 100, sh_, true);
        ASSERT_TRUE(got.ok()) << got.error().message();
        ASSERT_EQ(again.width, sw_);
        expectPicture(again);
    }
}

TEST_F(X11Capture, ShrunkCaptureAveragesTheCoveredPixels) {
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "MIT-SHM" : "GetImage");
        auto src = X11ScreenSource::open(nullptr, shm);
        ASSERT_TRUE(src) << src.error().message();
        // Half size (each output pixel one 2×2 block, so the checkerboard turns 128 grey), two
        // thirds (partly covered pixels), a fifth across.
        for (auto [mw, mh] : {std::pair{sw_ / 2, sh_ / 2}, std::pair{sw_ * 2 / 3, sh_ * 2 / 3}, std::pair{sw_ / 5, sh_}}) {
            SCOPED_TRACE(std::to_string(mw) + "x" + std::to_string(mh));
            RGBAImage img;
            auto got = (*src)->capture(img, mw, mh, false);
            ASSERT_TRUE(got.ok()) << got.error().message();
            // The expected size comes from fitSize, whose own table is tested above, so this test
            // is about the pixels: limits in the wrong proportion, like a fifth of the width with
            // the full height, still yield a frame in the screen's shape.
            const auto [w, h] = fitSize(sw_, sh_, mw, mh);
            ASSERT_EQ(img.width, w);
            ASSERT_EQ(img.height, h);
            expectScaledPicture(img);
        }
    }
}

// For each size one capture settles the buffers and the next must reuse them. The count alone
// could miss a buffer replaced by way of malloc, so the addresses of the frame's pixels and of the
// scale buffer are compared as well.
TEST_F(X11Capture, RepeatedCapturesIntoTheSameFrameAllocateNothing) {
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "MIT-SHM" : "GetImage");
        // Whole reads each time (what damage reports spare is a test of its own).
        auto opened = X11ScreenSource::open(nullptr, shm, false);
        ASSERT_TRUE(opened) << opened.error().message();
        X11ScreenSource& src = **opened;
        RGBAImage frame;
        ASSERT_TRUE(src.capture(frame, 0, 0, false).ok());
        for (auto [mw, mh] : {std::pair{0, 0}, std::pair{sw_ / 2, sh_ / 2}, std::pair{sw_ / 3, sh_ / 3}}) {
            SCOPED_TRACE(std::to_string(mw) + "x" + std::to_string(mh));
            // Changing the size may allocate, so this capture is made before the counter is read.
            ASSERT_TRUE(src.capture(frame, mw, mh, false).ok());
            const std::uint8_t* pixels = frame.pixels.data();
            const std::uint8_t* scaleBuffer = src.scaleBuffer();
            const long before = gAllocations.load();
            ASSERT_TRUE(src.capture(frame, mw, mh, true).ok());
            // GetImage replies are allocated by Xlib (malloc), which this count does not see.
            EXPECT_EQ(gAllocations.load(), before);
            EXPECT_EQ(frame.pixels.data(), pixels);
            EXPECT_EQ(src.scaleBuffer(), scaleBuffer);
        }
        // Back to full size after smaller ones: the whole picture again.
        ASSERT_TRUE(src.capture(frame, 0, 0, false).ok());
        EXPECT_EQ(frame.width, sw_);
        expectPicture(frame);
    }
}

// With the server's damage reports, a still screen costs no read, a change wakes the listener,
// and the capture reads only what changed, yet ends up equal to reading everything.
TEST_F(X11Capture, DamageReportsSpareReadsOfAStillScreenAndFollowChanges) {
    // changed() has three outcomes that the steps below walk through: no value means the whole
    // area was read, an empty list means nothing changed and nothing was read, and a filled list
    // names the rectangles that were read again.
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "MIT-SHM" : "GetImage");
        auto opened = X11ScreenSource::open(nullptr, shm);
        ASSERT_TRUE(opened) << opened.error().message();
        X11ScreenSource& src = **opened;
        ASSERT_TRUE(src.followsDamage()) << "Xvfb reports damage";
        OneSlot woken;
        src.setChangeListener([&] { woken.raise(); });

        // A second source that ignores damage reports and reads everything on each capture. Its
        // frame is the reference that the partly updated frame must equal.
        auto whole = X11ScreenSource::open(nullptr, shm, false);
        ASSERT_TRUE(whole);
        RGBAImage frame, reference;
        auto first = src.capture(frame, 0, 0, false);
        ASSERT_TRUE(first.ok());
        EXPECT_FALSE(first.changed()) << "the first capture reads everything";
        ASSERT_TRUE((*whole)->capture(reference, 0, 0, false).ok());
        EXPECT_TRUE(frame.pixels == reference.pixels);
        auto still = src.capture(frame, 0, 0, false);
        ASSERT_TRUE(still.ok() && still.changed());
        EXPECT_TRUE(still.changed()->empty());

        // Two small changes far apart on the picture's window.
        woken.take();
        GC gc = DefaultGC(dpy_, DefaultScreen(dpy_));
        // Each pass paints in a colour of its own. With the same colour twice, the second pass
        // would leave the pixels as they were, and a frame that was not updated would still equal
        // the reference.
        XSetForeground(dpy_, gc, shm ? pixelOf(0x20, 0xA0, 0x40) : pixelOf(0xA0, 0x20, 0x60));
        XFillRectangle(dpy_, windows_.back(), gc, 10, 70, 30, 20);
        XFillRectangle(dpy_, windows_.back(), gc, 200, 100, 8, 8);
        XSync(dpy_, False);
        ASSERT_EQ(waitAny({&woken}, Clock::now() + 10s), 0) << "no wake-up for a change";
        auto moved = src.capture(frame, 0, 0, false);
        ASSERT_TRUE(moved.ok() && moved.changed());
        ASSERT_FALSE(moved.changed()->empty());
        // The rectangles are in screen coordinates, so the change at x = 10 in the window lies at
        // 210 on the screen. The bounds are those of the whole picture, which leaves the source
        // free to merge or widen what the server reported, but not to read the full width of the
        // screen.
        for (const Rect& r : *moved.changed()) {
            EXPECT_GE(r.left, kPicX);
            EXPECT_LE(r.right, kPicX + kPicW);
        }
        ASSERT_TRUE((*whole)->capture(reference, 0, 0, false).ok());
        EXPECT_TRUE(frame.pixels == reference.pixels) << "the parts read equal a whole read";

        // A different frame knows nothing of earlier captures: it is read whole.
        RGBAImage other;
        auto fresh = src.capture(other, 0, 0, false);
        ASSERT_TRUE(fresh.ok());
        EXPECT_FALSE(fresh.changed());
    }
}

// ---------------------------------------------------------------------------------------------
// What every screen source promises (support/screen_source_contract.cpp), on the X display.

// A small window of its own on top of the screen, filled with another colour at each change.
class X11Harness final : public testing::ScreenHarness {
public:
    static constexpr int kX = 700, kY = 500, kW = 160, kH = 100, kInset = 10;

    static Result<std::unique_ptr<testing::ScreenHarness>> open(bool shm, bool damage) {
        if (std::getenv("DISPLAY") == nullptr) return fail("DISPLAY is not set", brindle::ErrorCode::notFound);
        static Display* const keeper = openDisplay();  // see openDisplay()
        if (keeper == nullptr) return fail("cannot open $DISPLAY");
        // The constructor is private, which rules out make_unique. Each early return below
        // destroys the half-built object, so the destructor must cope with a missing source,
        // window or connection.
        std::unique_ptr<X11Harness> h(new X11Harness());
        h->dpy_ = XOpenDisplay(nullptr);
        if (h->dpy_ == nullptr) return fail("cannot open $DISPLAY");
        if (!h->map()) return fail("the window never showed");
        // Drawn before the source opens, so the source starts from a still picture and this
        // drawing is not reported to it as a change.
        h->fill(0x30, 0x60, 0x90);
        auto src = X11ScreenSource::open(nullptr, shm, damage);
        if (!src) return fail(src.error());
        // A source that could not use the requested way is refused, since the contract would
        // otherwise run under the name of one variant while testing another.
        if ((*src)->usesShm() != shm) return fail("the server refused the shared-memory segment");
        if ((*src)->followsDamage() != damage) return fail("the server reports no damage");
        h->source_ = std::move(*src);
        return std::unique_ptr<testing::ScreenHarness>(std::move(h));
    }

    ~X11Harness() override {
        source_.reset();  // before the window goes: that is a change of its own
        if (dpy_ == nullptr) return;
        if (win_ != 0) XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
    }

    stream::ScreenSource& source() override { return *source_; }

    // Returns the area it painted, with right and bottom exclusive: 710, 510, 850, 590. The colour
    // follows the counter, so two changes in a row differ and the second is a real one: the first
    // paints red 70 and green 215, the second red 140 and green 175. The remainder keeps both
    // values between 0 and 255.
    Rect change() override {
        ++changes_;
        fill(changes_ * 70 % 256, 255 - changes_ * 40 % 256, 0x11);
        return Rect{kX + kInset, kY + kInset, kX + kW - kInset, kY + kH - kInset};
    }

private:
    X11Harness() = default;

    // Maps the window and waits, on the connection and with a deadline, for the server to show it.
    bool map() {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = BlackPixel(dpy_, DefaultScreen(dpy_));
        a.event_mask = StructureNotifyMask;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), kX, kY, kW, kH, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XMapRaised(dpy_, win_);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                // Events of other kinds are read and dropped. Once the queue is empty, the wait
                // below lasts at most for the time left until the deadline.
                if (ev.type == MapNotify && ev.xmap.window == win_) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    // Fills the window but its border of kInset and returns once the server has drawn it.
    void fill(int r, int g, int b) {
        GC gc = DefaultGC(dpy_, DefaultScreen(dpy_));
        XSetForeground(dpy_, gc, pixelOn(dpy_, r, g, b));
        XFillRectangle(dpy_, win_, gc, kInset, kInset, kW - 2 * kInset, kH - 2 * kInset);
        XSync(dpy_, False);
    }

    Display* dpy_ = nullptr;
    Window win_ = 0;
    int changes_ = 0;
    std::unique_ptr<X11ScreenSource> source_;
};

// Shared memory and damage reports each change how a capture reads, so each way is checked.
INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenSourceContract,
    ::testing::Values(testing::ScreenSourceFactory{"X11", [] { return X11Harness::open(true, true); }, true},
                      testing::ScreenSourceFactory{"X11GetImage", [] { return X11Harness::open(false, true); }, true},
                      testing::ScreenSourceFactory{"X11WithoutDamage", [] { return X11Harness::open(true, false); },
                                                   false}),
    testing::screenSourceName);

// ---------------------------------------------------------------------------------------------
// Injection.

class X11Input : public X11Display {
protected:
    void SetUp() override {
        X11Display::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto inj = X11Injector::open();
        ASSERT_TRUE(inj) << inj.error().message();
        inj_ = std::move(*inj);
    }
    // Asks the server where the pointer is, relative to the root window. The position starts at
    // -1, so a query that fills in nothing cannot pass for the corner 0, 0.
    std::pair<int, int> pointer() {
        Window r = 0, child = 0;
        int rx = -1, ry = -1, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(dpy_, root_, &r, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    std::unique_ptr<X11Injector> inj_;
};

TEST_F(X11Input, MovesLandOnTheExactPixel) {
    EXPECT_EQ(inj_->desktop(), sizedRect(0, 0, sw_, sh_));
    // Includes both extreme corners and points one pixel away from an edge, where scaling or
    // rounding in the move would show first. The screen must be larger than 777x333 for the last
    // fixed point.
    const std::pair<int, int> points[] = {{0, 0}, {sw_ - 1, sh_ - 1}, {1, 1}, {sw_ / 2 + 1, sh_ / 3}, {777, 333},
                                          {sw_ - 2, 0}, {0, sh_ - 2}};
    for (auto [x, y] : points) {
        ASSERT_TRUE(inj_->movePointer(x, y));
        inj_->sync();
        EXPECT_TRUE(eventually([&] { return pointer() == std::make_pair(x, y); }))
            << "moved to " << x << "," << y << ", pointer at " << pointer().first << "," << pointer().second;
    }
    inj_->movePointer(-50, sh_ + 50);  // clamped to the screen
    inj_->sync();
    EXPECT_TRUE(eventually([&] { return pointer() == std::make_pair(0, sh_ - 1); }));
}

TEST_F(X11Input, ButtonsArriveAtTheirPositionAsXButtonsOneTwoThree) {
    Window win = makeWindow(300, 200, 200, 150, ButtonPressMask | ButtonReleaseMask);
    struct Case {
        int button;
        unsigned xButton;
    };
    // X numbers the middle button 2 and the right button 3, while the injector takes 2 for the
    // right and 3 for the middle, so the two are exchanged.
    const Case cases[] = {{1, 1}, {2, 3}, {3, 2}};
    int offset = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        const int x = 350 + offset, y = 260 + offset;
        // Each button is pressed 7 pixels further along both axes, so an event that carried the
        // position of the previous click would be noticed. The first press lands at 350, 260 on
        // the screen, which is 50, 60 in the window.
        offset += 7;
        for (bool down : {true, false}) {
            ASSERT_TRUE(inj_->button(x, y, c.button, down));
            XEvent ev;
            ASSERT_TRUE(nextEvent(ev, [&](const XEvent& e) {
                return e.type == (down ? ButtonPress : ButtonRelease) && e.xbutton.window == win;
            }));
            EXPECT_EQ(ev.xbutton.button, c.xButton);
            EXPECT_EQ(std::make_pair(ev.xbutton.x, ev.xbutton.y), std::make_pair(x - 300, y - 200));
            EXPECT_EQ(std::make_pair(ev.xbutton.x_root, ev.xbutton.y_root), std::make_pair(x, y));
        }
    }
}

TEST_F(X11Input, WheelDeltasBecomeOneClickPerNotchWithRemaindersCarried) {
    Window win = makeWindow(300, 200, 200, 150, ButtonPressMask | ButtonReleaseMask);
    struct Case {
        const char* name;
        std::vector<std::int32_t> deltas;
        std::vector<unsigned> clicks;
    };
    // A notch is 120, and X reports wheel turns as clicks of button 4 for up and 5 for down. In
    // the carry case three turns of 100 make 100 with no click, then 200 with one click and 80
    // left, then 180 with one click and 60 left. After 60 up, a turn of -120 must click once: if
    // the old remainder were kept, the sum would be -60 and nothing would happen.
    const Case cases[] = {
        {"two notches up", {240}, {4, 4}},
        {"one notch down", {-120}, {5}},
        {"halves add up", {60, 60}, {4}},
        {"thirds", {40, 40, 40, 40}, {4}},
        {"carry over", {100, 100, 100}, {4, 4}},
        {"turning back starts afresh", {60, -120}, {5}},
        {"too small", {119}, {}},
        {"no turn", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto inj = X11Injector::open();  // a fresh remainder
        ASSERT_TRUE(inj) << inj.error().message();
        for (std::int32_t d : c.deltas)
            ASSERT_TRUE((*inj)->wheel(400, 250, d));
        // Events come in order: everything before this left click belongs to the deltas.
        ASSERT_TRUE((*inj)->button(400, 250, 1, true));
        ASSERT_TRUE((*inj)->button(400, 250, 1, false));
        std::vector<unsigned> presses;
        int releases = 0;
        XEvent ev;
        // Collects wheel clicks until the left button's release, which was sent last. That makes
        // an empty result provable without waiting for a timeout: in the cases without clicks, the
        // left click simply arrives first.
        for (;;) {
            ASSERT_TRUE(nextEvent(ev, [&](const XEvent& e) {
                return (e.type == ButtonPress || e.type == ButtonRelease) && e.xbutton.window == win;
            }));
            if (ev.xbutton.button == 1) {
                if (ev.type == ButtonRelease) break;
                continue;
            }
            if (ev.type == ButtonPress)
                presses.push_back(ev.xbutton.button);
            else
                ++releases;
        }
        EXPECT_EQ(presses, c.clicks);
        // Each click must consist of a press and a release, or the server would regard the wheel
        // button as held down.
        EXPECT_EQ(releases, static_cast<int>(c.clicks.size()));
    }
}

// Restores the keyboard map entries of some keysyms after taking them away.
class KeysymsRemoved {
public:
    // Clears the whole row of a keycode that holds one of the keysyms in any column, and saves
    // that row in full. The map belongs to the server and is shared by its clients, so the change
    // is visible to an injector opened later and would outlast the test if it were not undone.
    KeysymsRemoved(Display* dpy, std::initializer_list<KeySym> syms) : dpy_(dpy) {
        XDisplayKeycodes(dpy_, &lo_, &hi_);
        KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(lo_), hi_ - lo_ + 1, &per_);
        for (int code = lo_; code <= hi_; ++code) {
            KeySym* row = map + std::ptrdiff_t(code - lo_) * per_;
            bool hit = false;
            for (int i = 0; i < per_; ++i)
                for (KeySym s : syms) hit = hit || row[i] == s;
            if (!hit) continue;
            saved_.push_back({code, std::vector<KeySym>(row, row + per_)});
            std::vector<KeySym> none(std::size_t(per_), NoSymbol);
            XChangeKeyboardMapping(dpy_, code, per_, none.data(), 1);
        }
        XFree(map);
        // Makes sure the server has the changed map before an injector reads it over another
        // connection.
        XSync(dpy_, False);
    }
    // Writes the saved rows back with the column count they were read with. The connection must
    // still be open, so the object has to end before the fixture's TearDown.
    ~KeysymsRemoved() {
        for (auto& [code, row] : saved_) XChangeKeyboardMapping(dpy_, code, per_, row.data(), 1);
        XSync(dpy_, False);
    }
    bool holds(int code) const {
        return std::any_of(saved_.begin(), saved_.end(), [&](const auto& s) { return s.first == code; });
    }
    // The keysyms on `code` right now.
    std::vector<KeySym> row(int code) const {
        // Asks the server itself instead of Xlib's cached map, so changes made by another
        // connection show here even if no notification has been read yet.
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(code), 1, &per);
        std::vector<KeySym> out(syms, syms + per);
        XFree(syms);
        return out;
    }

private:
    Display* dpy_;
    int lo_ = 0, hi_ = 0, per_ = 0;
    std::vector<std::pair<int, std::vector<KeySym>>> saved_;
};

// Adds a window that holds the input focus, because the server delivers injected keys to the
// focused window. The tests then read them as ordinary key events.
class X11Keys : public X11Input {
protected:
    void SetUp() override {
        X11Input::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        win_ = makeWindow(600, 400, 100, 100, KeyPressMask | KeyReleaseMask);
        XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }
    // The next key event of `type` on the test window.
    XKeyEvent keyEvent(int type) {
        // If no such event comes in time, the failure is recorded and the event returned is not of
        // the requested type. A caller that loops has to check the type, or it would wait out the
        // deadline on each round.
        XEvent ev{};
        EXPECT_TRUE(nextEvent(ev, [&](const XEvent& e) { return e.type == type && e.xkey.window == win_; }))
            << "no " << (type == KeyPress ? "KeyPress" : "KeyRelease");
        return ev.xkey;
    }
    // Looks at the first column of the keycode and ignores held modifiers, so the result names the
    // key and not the character. The event is taken by value because XLookupKeysym wants a pointer
    // it may write through.
    static KeySym symOf(XKeyEvent e) { return XLookupKeysym(&e, 0); }
    Window win_ = 0;
};

TEST_F(X11Keys, VirtualKeysArriveAsTheirKeysyms) {
    struct Case {
        std::uint16_t vk;
        KeySym sym;
    };
    const Case cases[] = {
        {0x41, XK_a}, {0x51, XK_q}, {0x5A, XK_z}, {0x30, XK_0}, {0x37, XK_7},
        {0x74, XK_F5}, {0x7B, XK_F12}, {0x25, XK_Left}, {0x24, XK_Home},
        {0x22, XK_Next}, {0x2E, XK_Delete}, {0x0D, XK_Return},
        {0x1B, XK_Escape}, {0x09, XK_Tab}, {0x08, XK_BackSpace}, {0x20, XK_space},
        {0x60, XK_KP_0}, {0x63, XK_KP_3}, {0x69, XK_KP_9}, {0x6A, XK_KP_Multiply},
        {0x6B, XK_KP_Add}, {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide},
        {0xA2, XK_Control_L}, {0xA3, XK_Control_R}, {0x11, XK_Control_L}, {0xA0, XK_Shift_L}, {0xA1, XK_Shift_R},
        {0xBA, XK_semicolon}, {0xBB, XK_equal}, {0xBC, XK_comma}, {0xBD, XK_minus},
        {0xBE, XK_period}, {0xBF, XK_slash}, {0xC0, XK_grave}, {0xDB, XK_bracketleft},
        {0xDC, XK_backslash}, {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "vk " << c.vk);
        ASSERT_TRUE(inj_->key(c.vk, 0, true));
        const XKeyEvent press = keyEvent(KeyPress);
        EXPECT_EQ(symOf(press), c.sym) << XKeysymToString(symOf(press));
        ASSERT_TRUE(inj_->key(c.vk, 0, false));
        const XKeyEvent release = keyEvent(KeyRelease);
        // The release must go out on the keycode of the press; on a different one the first key
        // would stay down in the server.
        EXPECT_EQ(release.keycode, press.keycode);
    }
    // No keysym: nothing to press, which is not a failure.
    EXPECT_TRUE(inj_->key(0xFF, 0, true));
    EXPECT_TRUE(inj_->key(0xFF, 0, false));
}

TEST_F(X11Keys, KeysymsMissingFromTheKeyboardMapTravelOnBorrowedKeycodes) {
    std::vector<int> borrowed;
    {
        // Taken off the map before the injector opens, so this injector starts without a keycode
        // for either key. That is why the test opens its own instead of using the fixture's.
        KeysymsRemoved gone(dpy_, {XK_F13, XK_F14});
        auto inj = X11Injector::open();
        ASSERT_TRUE(inj) << inj.error().message();
        // F13 held while F14 is typed: each keeps its own keycode.
        ASSERT_TRUE((*inj)->key(0x7C, 0, true));
        const XKeyEvent f13 = keyEvent(KeyPress);
        EXPECT_EQ(symOf(f13), static_cast<KeySym>(XK_F13));
        ASSERT_TRUE((*inj)->key(0x7D, 0, true));
        const XKeyEvent f14 = keyEvent(KeyPress);
        EXPECT_EQ(symOf(f14), static_cast<KeySym>(XK_F14));
        // Both keys are down at this moment. If F14 had taken over F13's keycode, the map entry of
        // a held key would have changed and its release could no longer be told apart.
        EXPECT_NE(f13.keycode, f14.keycode);
        for (const XKeyEvent* e : {&f13, &f14}) {
            // The borrowed keycodes must not be among the rows cleared for this test, since the
            // guard writes its saved rows back to exactly those keycodes at the end.
            EXPECT_FALSE(gone.holds(static_cast<int>(e->keycode)));
            borrowed.push_back(static_cast<int>(e->keycode));
        }
        ASSERT_TRUE((*inj)->key(0x7C, 0, false));
        EXPECT_EQ(keyEvent(KeyRelease).keycode, f13.keycode);
        ASSERT_TRUE((*inj)->key(0x7D, 0, false));
        EXPECT_EQ(keyEvent(KeyRelease).keycode, f14.keycode);

        // Again later: the same keycode, still F13.
        ASSERT_TRUE((*inj)->key(0x7C, 0, true));
        const XKeyEvent again = keyEvent(KeyPress);
        EXPECT_EQ(again.keycode, f13.keycode);
        EXPECT_EQ(symOf(again), static_cast<KeySym>(XK_F13));
        ASSERT_TRUE((*inj)->key(0x7C, 0, false));
        keyEvent(KeyRelease);

        // The rows are read from the server right after this line and without a wait, so the
        // injector has to have its changes processed by the time it is destroyed. This also comes
        // before the guard restores the original rows.
        inj->reset();  // gives the keycodes back
        for (int code : borrowed) {
            for (KeySym s : gone.row(code)) EXPECT_EQ(s, static_cast<KeySym>(NoSymbol)) << "keycode " << code;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Failures: a display that is not there, one in an unsupported format, one that goes away.

TEST(X11Failures, NoDisplayGivesAClearError) {
    auto src = makeX11ScreenSource(":9999");
    ASSERT_FALSE(src);
    EXPECT_EQ(src.error().message(), "cannot open X display \":9999\"");
    auto inj = makeX11Injector(":9999");
    ASSERT_FALSE(inj);
    EXPECT_EQ(inj.error().message(), "cannot open X display \":9999\"");
}

using testing::haveXvfb;
using testing::PrivateXServer;

// The masks in the message are those of a 16-bit screen, 5, 6 and 5 bits wide, which the
// PixelLayout table above refuses as well. Here the refusal must surface when the source is
// opened, with the format spelled out, rather than at the first capture.
TEST(X11Failures, ScreensThatAreNotTwentyFourBitTrueColourAreRefused) {
    if (!haveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    PrivateXServer server("64x48x16");
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    auto src = makeX11ScreenSource(server.name().c_str());
    ASSERT_FALSE(src);
    EXPECT_EQ(src.error().message(),
              "unsupported X screen format: depth 16, 16 bits per pixel, colour masks 0xf800/0x7e0/0x1f (needs a "
              "TrueColor visual of depth 24 or 32 with one byte per colour)");
}

TEST(X11Failures, ALostServerBecomesAnErrorNotAnExit) {
    if (!haveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    PrivateXServer server("64x48x24");
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    auto src = X11ScreenSource::open(server.name().c_str());
    ASSERT_TRUE(src) << src.error().message();
    auto inj = X11Injector::open(server.name().c_str());
    ASSERT_TRUE(inj) << inj.error().message();
    RGBAImage img;
    // Shows that the source works before the server goes, so the later errors come from the loss.
    // The screen is 64x48 and the limit 32x32, so the width binds and the frame is 32x24.
    auto got = (*src)->capture(img, 32, 32, false);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(img.width, 32);
    EXPECT_EQ(img.height, 24);

    // By default Xlib ends the process when a connection breaks. Merely reaching the lines after
    // this one is therefore part of what is tested.
    server.kill();
    // The loss is met on another thread first, as a session's thread meets it, and the owner
    // then closes both: nothing waits forever.
    std::thread([&] {
        EXPECT_FALSE((*src)->capture(img, 0, 0, false).ok());
        EXPECT_FALSE((*inj)->key(0x41, 0, true));
    }).join();
    // The loss has already been met, so these calls meet a source that knows of it. They must keep
    // giving the same permanent failure, whatever the last argument says, so that a caller stops
    // trying.
    for (bool afterInput : {true, false}) {
        auto lost = (*src)->capture(img, 0, 0, afterInput);
        EXPECT_EQ(lost.status(), stream::CaptureStatus::permanentFailure);
        EXPECT_EQ(lost.error().message(), "the connection to the X display was lost");
    }
    EXPECT_FALSE((*inj)->movePointer(100, 100));
    EXPECT_FALSE((*inj)->key(0x41, 0, true));
    EXPECT_FALSE((*inj)->typeText(U"a"));
    EXPECT_EQ((*src)->screenSize(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
    src->reset();
    inj->reset();
}

// ---------------------------------------------------------------------------------------------
// Keyboard layouts other than US English, on a private server whose layout the tests set.

class X11Layouts : public X11Display {
protected:
    // One server serves the whole group, since starting Xvfb for each test would be slow. Without
    // Xvfb both pointers stay null and SetUp skips each test.
    static void SetUpTestSuite() {
        if (!haveXvfb()) return;
        server_ = new PrivateXServer("640x480x24");
        // Held open so that the server does not reset (and forget its layout) between tests.
        if (!server_->name().empty()) keeper_ = XOpenDisplay(server_->name().c_str());
    }
    static void TearDownTestSuite() {
        // The keeper is closed while the server still runs; closing it after the kill would run
        // into a broken connection.
        if (keeper_ != nullptr) XCloseDisplay(keeper_);
        keeper_ = nullptr;
        if (server_ != nullptr) server_->kill();
        delete server_;
        server_ = nullptr;
    }
    // Leaves out the base SetUp on purpose: these tests need neither $DISPLAY nor a connection
    // yet, as start connects once the layout is in place.
    void SetUp() override {
        if (server_ == nullptr || keeper_ == nullptr) GTEST_SKIP() << "no private Xvfb";
    }
    // The server's layout becomes `layout`; then this test connects, with a focused window.
    void start(const char* layout) {
        // The layout is set first, so both this connection and the injector read the new map when
        // they open and need not catch up with a change.
        ASSERT_TRUE(setLayout(layout)) << "setxkbmap " << layout;
        connect(server_->name().c_str());
        win_ = makeWindow(10, 10, 100, 100, KeyPressMask | KeyReleaseMask);
        XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
        XSync(dpy_, False);
        auto inj = X11Injector::open(server_->name().c_str());
        ASSERT_TRUE(inj) << inj.error().message();
        inj_ = std::move(*inj);
    }
    static bool setLayout(const std::string& layout) { return server_->setLayout(layout); }
    XKeyEvent keyEvent(int type) {
        XEvent ev{};
        EXPECT_TRUE(nextEvent(ev, [&](const XEvent& e) { return e.type == type && e.xkey.window == win_; }))
            << "no " << (type == KeyPress ? "KeyPress" : "KeyRelease");
        return ev.xkey;
    }
    // What a program reading the key press sees.
    static KeySym typed(XKeyEvent e) {
        // Unlike a lookup in the first column, XLookupString applies the modifiers recorded in the
        // event. The same keycode gives a with no modifier and A with Shift, which is what the
        // text tests need.
        char buf[16];
        KeySym sym = NoSymbol;
        XLookupString(&e, buf, sizeof buf, &sym, nullptr);
        return sym;
    }
    static char32_t charOf(KeySym sym) {
        // Keysyms below 0x100 equal their Latin-1 code points. Those from 0x01000000 on carry the
        // code point in the low 24 bits, so 0x01000410 becomes U+0410. The euro has an older
        // keysym of its own and is handled by name; anything else turns into a question mark,
        // which fails the comparison with the expected text.
        if (sym < 0x100) return static_cast<char32_t>(sym);
        if ((sym & 0xFF000000) == 0x01000000) return static_cast<char32_t>(sym & 0xFFFFFF);
        return sym == XK_EuroSign ? U'€' : U'?';
    }
    bool noKeyDown() {
        char keys[32];
        // The reply has one bit for each of the 256 keycodes, so 32 zero bytes mean that no key is
        // down.
        XQueryKeymap(dpy_, keys);
        return std::all_of(std::begin(keys), std::end(keys), [](char k) { return k == 0; });
    }

    static inline PrivateXServer* server_ = nullptr;
    static inline Display* keeper_ = nullptr;
    Window win_ = 0;
    std::unique_ptr<X11Injector> inj_;
};

// Each key's code follows from where it is and what it types unshifted, as Windows' tables for
// the same layouts give it.
TEST_F(X11Layouts, KeysGetTheVirtualKeysOfTheirLayout) {
    struct Case {
        const char* layout;
        std::vector<std::pair<int, std::uint16_t>> keys;  // X keycode, virtual key
    };
    // The same keycode changes its code with the layout: 38 is A on the US layout and Q on the
    // French one, and 20 is 0xBD on the US layout but 0xDB on the German and French ones. Keys
    // that type nothing of their own, such as 108 or 37, keep their codes where they are listed.
    const Case cases[] = {
        {"us", {{38, 'A'}, {10, '1'}, {20, 0xBD}, {21, 0xBB}, {34, 0xDB}, {47, 0xBA}, {48, 0xDE}, {49, 0xC0},
                {51, 0xDC}, {61, 0xBF}, {94, 0xE2}, {108, 0xA5}, {37, 0xA2}, {50, 0xA0}, {36, 0x0D}, {104, 0x0D},
                {79, 0x67}, {65, 0x20}, {67, 0x70}}},
        {"de", {{29, 'Z'}, {52, 'Y'}, {10, '1'}, {20, 0xDB}, {21, 0xDD}, {34, 0xBA}, {35, 0xBB}, {47, 0xC0},
                {48, 0xDE}, {49, 0xDC}, {51, 0xBF}, {61, 0xBD}, {94, 0xE2}, {108, 0xA5}}},
        {"fr", {{24, 'A'}, {38, 'Q'}, {25, 'Z'}, {52, 'W'}, {47, 'M'}, {10, '1'}, {11, '2'}, {15, '6'},
                {19, '0'}, {20, 0xDB}, {21, 0xBB}, {34, 0xDD}, {35, 0xBA}, {48, 0xC0}, {49, 0xDE}, {51, 0xDC},
                {58, 0xBC}, {59, 0xBE}, {60, 0xBF}, {61, 0xDF}, {94, 0xE2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        start(c.layout);
        XkbKeys keys(dpy_);
        for (auto [code, vk] : c.keys)
            EXPECT_EQ(keys.virtualKey(static_cast<KeyCode>(code)), vk) << "keycode " << code;
        // The main block's keys never share a code, so each goes down and up as itself.
        std::map<std::uint16_t, int> seen;
        // Walks the keycodes from the digit row to the bottom letter row. Keys without a code are
        // passed over, as are Backspace, Tab, Return and left Control, which lie in this range but
        // type no character of the layout. emplace refuses a code already present, and seen then
        // still holds the earlier keycode for the message.
        for (int code = 10; code <= 61; ++code) {
            const std::uint16_t vk = keys.virtualKey(static_cast<KeyCode>(code));
            if (vk == 0 || vk == 0x08 || vk == 0x09 || vk == 0x0D || vk == 0xA2) continue;
            EXPECT_TRUE(seen.emplace(vk, code).second) << std::hex << "vk " << vk << std::dec << " on keycodes "
                                                       << seen[vk] << " and " << code;
        }
        // The next layout calls start again, which opens a new connection and overwrites these
        // members, so the old ones are released here in the order TearDown would use. A null dpy_
        // then tells TearDown that nothing is left after the last round.
        for (Window w : windows_) XDestroyWindow(dpy_, w);
        windows_.clear();
        inj_.reset();
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }
}

// A virtual key goes down on the host's own key for it; up on the keycode it went down on.
TEST_F(X11Layouts, VirtualKeysPressTheHostsKeyForThem) {
    start("de");
    struct Case {
        std::uint16_t vk, physical;
        KeySym sym;
    };
    // physical is 0 where the layout has a key for the code, so those cases can succeed only
    // through the layout. On the German layout 0xDE sits on the key that types ä, in agreement
    // with the table of the test above.
    const Case cases[] = {
        {0xDE, 0, XK_adiaeresis}, {0xDB, 0, XK_ssharp}, {0xBF, 0, XK_numbersign}, {'Z', 0, XK_z}, {'Y', 0, XK_y},
        {'2', 0, XK_2}, {0xBD, 0, XK_minus},
        // No key of the layout has the code: the controller's physical key is taken.
        {0xDF, 32, XK_d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "vk " << c.vk);
        ASSERT_TRUE(inj_->key(c.vk, c.physical, true));
        const XKeyEvent press = keyEvent(KeyPress);
        EXPECT_EQ(typed(press), c.sym) << XKeysymToString(typed(press));
        ASSERT_TRUE(inj_->key(c.vk, c.physical, false));
        EXPECT_EQ(keyEvent(KeyRelease).keycode, press.keycode);
    }
    // Held while the layout changes under it: it still goes up on the keycode it went down on.
    ASSERT_TRUE(inj_->key(0xDE, 0, true));
    const XKeyEvent press = keyEvent(KeyPress);
    // According to the tables above, 0xDE is keycode 48 on the German layout and 49 on the French
    // one. Looking the key up again at the release would therefore let go of 49 and leave 48 down,
    // so the injector has to remember the keycode of the press.
    ASSERT_TRUE(setLayout("fr"));
    ASSERT_TRUE(inj_->key(0xDE, 0, false));
    EXPECT_EQ(keyEvent(KeyRelease).keycode, press.keycode);
    inj_->sync();
    EXPECT_TRUE(eventually([&] { return noKeyDown(); }));
}

// Text arrives as its characters whatever the layout, modifiers held or not, and leaves no key
// held behind.
TEST_F(X11Layouts, TextTypesItsCharactersOnAnyLayout) {
    for (const char* layout : {"de", "fr", "us"}) {
        SCOPED_TRACE(layout);
        start(layout);
        // Mixes characters that are plain keys on one of the layouts with some that need a
        // modifier or are missing on another: ä and ß are German keys, é and ç French ones, and
        // the 1 needs Shift on the French layout.
        const std::u32string text = U"äß#éç@A€z1";
        ASSERT_TRUE(inj_->typeText(text));
        // Shift held by the controller changes nothing about text.
        ASSERT_TRUE(inj_->key(0xA0, 0, true));
        // With Shift applied by mistake, the US layout would give A and an exclamation mark here
        // instead of a1.
        ASSERT_TRUE(inj_->typeText(U"a1"));
        ASSERT_TRUE(inj_->key(0xA0, 0, false));
        ASSERT_TRUE(inj_->key(0x7B, 0, true));  // F12 marks the end
        ASSERT_TRUE(inj_->key(0x7B, 0, false));
        // Every character is a press and a release of one keycode, with modifiers around some.
        std::vector<XKeyEvent> events;
        XEvent ev{};
        while (nextEvent(ev, [&](const XEvent& e) {
            return (e.type == KeyPress || e.type == KeyRelease) && e.xkey.window == win_;
        })) {
            if (typed(ev.xkey) == XK_F12) break;
            // Modifier events are dropped, since their number depends on the layout. What remains
            // must be strict pairs of press and release for the characters.
            if (!IsModifierKey(typed(ev.xkey))) events.push_back(ev.xkey);
        }
        // The text has 10 characters and the part typed under Shift adds 2, so 12 presses and 12
        // releases are expected.
        ASSERT_EQ(events.size(), 2 * (text.size() + 2));
        std::u32string got;
        for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
            ASSERT_EQ(events[i].type, KeyPress);
            ASSERT_EQ(events[i + 1].type, KeyRelease);
            EXPECT_EQ(events[i + 1].keycode, events[i].keycode);
            // The character is worked out from the modifiers recorded in the press itself, so a
            // modifier that was set too late or let go too early would give a wrong letter here.
            got += charOf(typed(events[i]));
        }
        EXPECT_EQ(got, text + U"a1");
        inj_.reset();
        EXPECT_TRUE(eventually([&] { return noKeyDown(); }));
        for (Window w : windows_) XDestroyWindow(dpy_, w);
        windows_.clear();
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }
}

// The grab holds the whole keyboard for the window: another client cannot take it meanwhile,
// keys typed anywhere reach the window, and once let go another client may grab again.
TEST_F(X11Display, AKeyboardGrabHoldsTheKeyboardForItsWindowUntilReleased) {
    const Window win = makeWindow(10, 10, 80, 60, KeyPressMask | KeyReleaseMask);
    auto grab = makeKeyboardGrab(dpy_, {});
    ASSERT_TRUE(grab->take(static_cast<std::uintptr_t>(win)));
    EXPECT_TRUE(grab->held());

    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    // A keyboard can be grabbed by one client at a time, and the server tells a second one
    // AlreadyGrabbed. Trying it from another connection is thus the outside proof that the grab is
    // real, beyond what held reports.
    EXPECT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync, CurrentTime),
              AlreadyGrabbed);
    const KeyCode tab = XKeysymToKeycode(other, XK_Tab);
    // The last argument is a delay in milliseconds; CurrentTime is 0, so the key goes out at once.
    // The flush below is needed because the test then waits on the first connection, which does
    // not send what is buffered on this one.
    XTestFakeKeyEvent(other, tab, True, CurrentTime);
    XTestFakeKeyEvent(other, tab, False, CurrentTime);
    XFlush(other);
    XEvent ev;
    EXPECT_TRUE(nextEvent(ev, [&](const XEvent& e) {
        return e.type == KeyPress && e.xkey.window == win && e.xkey.keycode == tab;
    })) << "a grabbed key goes to the window";

    grab->release();
    EXPECT_FALSE(grab->held());
    // The release went out on this connection; the server takes it before the other's grab
    // only once this connection's requests were processed.
    XSync(dpy_, False);
    EXPECT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XUngrabKeyboard(other, CurrentTime);
    XCloseDisplay(other);
    EXPECT_FALSE(makeKeyboardGrab(nullptr, {})->take(static_cast<std::uintptr_t>(win))) << "no display, no grab";
}


// Characters the layout lacks, typed in a row: each gets a keycode of its own (as long as the
// server has unused ones: a default Xvfb about 20), so none is taken back while a program may
// still be reading what it typed.
TEST_F(X11Layouts, ForeignCharactersTypedInARowArriveWhole) {
    start("us");
    std::u32string text;
    // Takes the 16 consecutive letters from U+0410 to U+041F. The number stays below the roughly
    // 20 unused keycodes, so each letter can have its own.
    for (char32_t c = U'А'; text.size() < 16; ++c) text += c;  // Cyrillic
    ASSERT_TRUE(inj_->typeText(text));
    std::u32string got;
    while (got.size() < text.size()) {
        const XKeyEvent press = keyEvent(KeyPress);
        // Ends the loop when keyEvent ran into its deadline, so that missing characters cost one
        // wait and not one for each.
        if (press.type != KeyPress) break;
        got += charOf(typed(press));
    }
    EXPECT_EQ(got, text);
}

// Monitors: a private 3840×1080 server split into two RandR monitors, as a host with two
// screens side by side.

class X11Monitors : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
        server_ = std::make_unique<PrivateXServer>("3840x1080x24");
        ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
        dpy_ = XOpenDisplay(server_->name().c_str());
        ASSERT_NE(dpy_, nullptr);
        // Blocks whose colour tells where they are, so any shift of the area shows.
        const Window win = testing::coverScreen(dpy_);
        GC gc = XCreateGC(dpy_, win, 0, nullptr);
        for (int by = 0; by < 1080; by += 60)
            for (int bx = 0; bx < 3840; bx += 64) {
                // Red grows by 4 per column of blocks up to 59 * 4 = 236 and green by 14 per row
                // up to 17 * 14 = 238, so both fit a byte and together name the block. The block
                // at 1920, 60 is column 30, row 1 and gets red 120, green 14 and, as 31 is odd,
                // blue 255.
                XSetForeground(dpy_, gc, pixelOn(dpy_, bx / 64 * 4, by / 60 * 14, (bx / 64 + by / 60) % 2 ? 255 : 0));
                XFillRectangle(dpy_, win, gc, bx, by, 64, 60);
            }
        XFreeGC(dpy_, gc);
        XSync(dpy_, False);
    }
    void TearDown() override {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }

    // Whether `img` holds exactly the screen's pixels of `area`.
    ::testing::AssertionResult showsArea(const RGBAImage& img, Rect area) {
        // The size is compared first because the reference is read with the frame's own width and
        // height, which would otherwise reach past the area. Sampling each third row and fifth
        // column is much finer than the 64x60 blocks and keeps the check quick.
        if (img.width != rectWidth(area) || img.height != rectHeight(area))
            return ::testing::AssertionFailure() << "size " << img.width << "x" << img.height;
        XImage* ref = XGetImage(dpy_, DefaultRootWindow(dpy_), area.left, area.top, unsigned(img.width),
                                unsigned(img.height), AllPlanes, ZPixmap);
        if (ref == nullptr) return ::testing::AssertionFailure() << "XGetImage failed";
        Visual* v = DefaultVisual(dpy_, DefaultScreen(dpy_));
        // The reverse of pixelOn: masks the channel and shifts it down to bit 0, so 0x780EFF with
        // the mask 0xFF0000 gives 0x78. It relies on masks one byte wide, or the result would not
        // be comparable with the frame's bytes.
        auto channel = [](unsigned long p, unsigned long mask) { return int((p & mask) >> __builtin_ctzl(mask)); };
        for (int y = 0; y < img.height; y += 3)
            for (int x = 0; x < img.width; x += 5) {
                const unsigned long p = XGetPixel(ref, x, y);
                const std::uint8_t* q = img.pixels.data() + std::size_t(y) * img.stride + std::size_t(x) * 4;
                if (q[0] != channel(p, v->red_mask) || q[1] != channel(p, v->green_mask) ||
                    q[2] != channel(p, v->blue_mask)) {
                    XDestroyImage(ref);
                    return ::testing::AssertionFailure() << "differs at " << x << "," << y;
                }
            }
        XDestroyImage(ref);
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<PrivateXServer> server_;
    Display* dpy_ = nullptr;
};

const Rect kLeft = sizedRect(0, 0, 1920, 1080), kRight = sizedRect(1920, 0, 1920, 1080),
           kWhole = sizedRect(0, 0, 3840, 1080);

TEST_F(X11Monitors, CapturesThePrimaryMonitorUnlessAnotherAreaIsAsked) {
    struct Case {
        const char* what;
        bool rightIsPrimary;
        std::optional<Rect> asked;
        Rect shown;
    };
    // sizedRect takes a width and height, makeRect the right and bottom edge. The area at 3000,
    // 500 sized 2000x2000 would reach to 5000, 2500 and is cut at the desktop's 3840, 1080. An
    // area that shares nothing with the desktop counts as not asked for, so the primary monitor is
    // shown rather than an empty frame.
    const Case cases[] = {
        {"no primary: the first monitor", false, std::nullopt, kLeft},
        {"the primary monitor", true, std::nullopt, kRight},
        {"the other monitor, asked for", true, kLeft, kLeft},
        {"all monitors", false, kWhole, kWhole},
        {"an area partly off the desktop, clipped", false, sizedRect(3000, 500, 2000, 2000), makeRect(3000, 500, 3840, 1080)},
        {"an area wholly off the desktop: the primary", true, sizedRect(4000, 0, 100, 100), kRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testing::setMonitors(server_->name(), {{"LEFT-1", 0, 0, 1920, 1080, false},
                                                           {"RIGHT-1", 1920, 0, 1920, 1080, c.rightIsPrimary}}));
        for (bool damage : {true, false}) {
            auto src = X11ScreenSource::open(server_->name().c_str(), true, damage);
            ASSERT_TRUE(src) << src.error().message();
            // The server lists the primary first.
            auto monitors = (*src)->monitors();
            // Sorted by name so that the comparison does not depend on which monitor is the
            // primary in this case.
            std::sort(monitors.begin(), monitors.end(), [](auto& a, auto& b) { return a.name < b.name; });
            EXPECT_EQ(monitors, (std::vector<Monitor>{{"LEFT-1", kLeft, false}, {"RIGHT-1", kRight, c.rightIsPrimary}}));
            EXPECT_EQ((*src)->desktop(), kWhole);
            // The size the handshake tells: the primary monitor's, whatever is captured.
            EXPECT_EQ((*src)->screenSize(), std::make_pair(std::int64_t{1920}, std::int64_t{1080}));
            (*src)->setCaptureArea(c.asked);
            RGBAImage frame;
            ASSERT_TRUE((*src)->capture(frame, 0, 0, false).ok());
            EXPECT_TRUE(showsArea(frame, c.shown));
            // The same frame after the area moved is read afresh, not left as it was.
            (*src)->setCaptureArea(c.shown == kLeft ? kRight : kLeft);
            // The two monitors have the same size, so in the cases that showed one of them the
            // frame keeps its dimensions and just the pixels can reveal a missed move. With damage
            // reports this matters most: nothing on the screen has changed, so the source must
            // read again because of the area alone.
            ASSERT_TRUE((*src)->capture(frame, 0, 0, false).ok());
            EXPECT_TRUE(showsArea(frame, c.shown == kLeft ? kRight : kLeft));
        }
    }
}

// Monitors a client defines change without an event: a capture into a new frame (a new
// session's) sees them.
TEST_F(X11Monitors, ANewFrameSeesMonitorsDefinedSinceTheSourceOpened) {
    ASSERT_TRUE(testing::setMonitors(server_->name(), {{"LEFT-1", 0, 0, 1920, 1080, true},
                                                       {"RIGHT-1", 1920, 0, 1920, 1080, false}}));
    auto src = X11ScreenSource::open(server_->name().c_str());
    ASSERT_TRUE(src) << src.error().message();
    RGBAImage first;
    ASSERT_TRUE((*src)->capture(first, 0, 0, false).ok());
    EXPECT_TRUE(showsArea(first, kLeft));
    // The new primary differs from the old in both position and size, so the reported size and the
    // pixels each show whether the change was noticed.
    ASSERT_TRUE(testing::setMonitors(server_->name(), {{"LEFT-1", 0, 0, 1920, 1080, false},
                                                       {"RIGHT-1", 1920, 0, 1280, 1024, true}}));
    RGBAImage second;
    ASSERT_TRUE((*src)->capture(second, 0, 0, false).ok());
    EXPECT_EQ((*src)->screenSize(), std::make_pair(std::int64_t{1280}, std::int64_t{1024}));
    // The source was asked for nothing, so the capture after it learnt shows the new primary.
    ASSERT_TRUE((*src)->capture(second, 0, 0, false).ok());
    EXPECT_TRUE(showsArea(second, sizedRect(1920, 0, 1280, 1024)));
}

TEST_F(X11Monitors, AShrunkCaptureOfAllMonitorsKeepsTheirShape) {
    ASSERT_TRUE(testing::setMonitors(server_->name(), {{"LEFT-1", 0, 0, 1920, 1080, true},
                                                       {"RIGHT-1", 1920, 0, 1920, 1080, false}}));
    auto src = X11ScreenSource::open(server_->name().c_str());
    ASSERT_TRUE(src) << src.error().message();
    (*src)->setCaptureArea(kWhole);
    RGBAImage frame;
    // The desktop of 3840x1080 is twice as wide as the limit, so the width binds and both sides
    // are halved. Fitting by the height alone would leave it at 3840, and filling the limits would
    // squeeze the picture to 1920x1080.
    ASSERT_TRUE((*src)->capture(frame, 1920, 1080, false).ok());
    EXPECT_EQ(std::make_pair(frame.width, frame.height), std::make_pair(1920, 540));
}

}  // namespace
}  // namespace brindle::platform
