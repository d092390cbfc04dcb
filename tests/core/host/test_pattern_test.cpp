// The test pattern, the screen of hosts without a display, held to what every screen source
// promises (support/screen_source_contract.cpp).
#include <gtest/gtest.h>

#include <algorithm>

#include "core/host/test_pattern.h"
#include "support/screen_source_contract.h"

namespace brindle::host {
namespace {

using testing::ScreenSourceContract;

// A still pattern; a click elsewhere each time changes it, through the pattern's own input side.
class TestPatternHarness final : public testing::ScreenHarness {
public:
    stream::ScreenSource& source() override { return desk_; }
    Rect change() override {
        const auto before = desk_.landed();
        const std::int64_t x = 200 + 60 * clicks_, y = 150 + 40 * clicks_;
        ++clicks_;
        desk_.button(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 1, true);
        // The pointer's cross leaves its old place, and the click and the cross show at the new.
        constexpr int kReach = 20;
        return Rect{static_cast<std::int32_t>(std::min(before.pointerX, x) - kReach),
                    static_cast<std::int32_t>(std::min(before.pointerY, y) - kReach),
                    static_cast<std::int32_t>(std::max(before.pointerX, x) + kReach + 1),
                    static_cast<std::int32_t>(std::max(before.pointerY, y) + kReach + 1)};
    }

private:
    TestPatternDesk desk_{1920, 1080, false};
    int clicks_ = 0;
};

// The pattern cannot tell when it changes: it draws at every capture.
INSTANTIATE_TEST_SUITE_P(Screens, ScreenSourceContract,
                         ::testing::Values(testing::ScreenSourceFactory{
                             "TestPattern",
                             []() -> Result<std::unique_ptr<testing::ScreenHarness>> {
                                 return std::make_unique<TestPatternHarness>();
                             },
                             false}),
                         testing::screenSourceName);

}  // namespace
}  // namespace brindle::host
