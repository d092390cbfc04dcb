// The scripted screen that the host's tests capture from, held to what every screen source
// promises (support/screen_source_contract.cpp): those tests are only as good as its likeness.
#include <gtest/gtest.h>

#include <mutex>

#include "support/screen_source_contract.h"
#include "support/scripted_screen.h"

namespace brindle::stream {
namespace {

using testing::ScreenSourceContract;

constexpr Rect kArea{100, 80, 160, 130};

// Its picture changes through the capture hook, as the host's tests change it.
class ScriptedHarness final : public testing::ScreenHarness {
public:
    ScriptedHarness() {
        screen_.onCapture([this](int, RGBAImage& pic) {
            std::lock_guard lk(mu_);
            for (; painted_ < changes_; ++painted_) paint(pic, painted_ + 1);
        });
    }
    ScreenSource& source() override { return screen_; }
    Rect change() override {
        std::lock_guard lk(mu_);
        ++changes_;
        return kArea;
    }

private:
    // Odd sizes, so that shrinking rounds.
    static RGBAImage picture() {
        RGBAImage img;
        img.resize(642, 481);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                std::uint8_t* p = img.pixels.data() + std::size_t(y) * img.stride + std::size_t(x) * 4;
                p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y);
                p[2] = static_cast<std::uint8_t>((x ^ y) & 0xF0), p[3] = 255;
            }
        return img;
    }
    // A solid block whose colour differs from one change to the next.
    static void paint(RGBAImage& pic, int n) {
        for (int y = kArea.top; y < kArea.bottom; ++y)
            for (int x = kArea.left; x < kArea.right; ++x) {
                std::uint8_t* p = pic.pixels.data() + std::size_t(y) * pic.stride + std::size_t(x) * 4;
                p[0] = static_cast<std::uint8_t>(n * 70), p[1] = static_cast<std::uint8_t>(255 - n * 40), p[2] = 7;
                p[3] = 255;
            }
    }

    std::mutex mu_;
    int changes_ = 0, painted_ = 0;
    testing::ScriptedScreen screen_{picture()};  // last: its hook uses the members above
};

// No listener: the script has no way to tell of a change.
INSTANTIATE_TEST_SUITE_P(Screens, ScreenSourceContract,
                         ::testing::Values(testing::ScreenSourceFactory{
                             "ScriptedScreen",
                             []() -> Result<std::unique_ptr<testing::ScreenHarness>> {
                                 return std::make_unique<ScriptedHarness>();
                             },
                             false}),
                         testing::screenSourceName);

}  // namespace
}  // namespace brindle::stream
