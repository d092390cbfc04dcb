#pragma once
// What every stream::ScreenSource promises, as one suite run against each implementation: the
// test program of the layer that owns a source instantiates ScreenSourceContract with a factory
// of harnesses, so that the scripted screen passes exactly the checks the real screens pass.
//
//   INSTANTIATE_TEST_SUITE_P(Screens, ScreenSourceContract,
//                            ::testing::Values(ScreenSourceFactory{"TestPattern", makeHarness}),
//                            screenSourceName);
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "core/base/error.h"
#include "core/base/rect.h"
#include "core/stream/screen_source.h"

namespace brindle::testing {

// A source under test, on a screen that shows the same picture until change() is called.
class ScreenHarness {
public:
    virtual ~ScreenHarness() = default;
    virtual stream::ScreenSource& source() = 0;
    // Makes the screen show something else inside the rectangle returned, in screen pixels, and
    // nothing else anywhere else. When it returns, a capture begun afterwards can see the change.
    virtual Rect change() = 0;
};

struct ScreenSourceFactory {
    std::string name;  // names the instance: letters and digits only
    // The harness, or why there is none: ErrorCode::notFound skips the test (no display here),
    // anything else fails it.
    std::function<Result<std::unique_ptr<ScreenHarness>>()> make;
    // The source calls its change listener when the screen changes; when false it never does.
    bool reportsChanges = false;
};
inline void PrintTo(const ScreenSourceFactory& f, std::ostream* os) { *os << f.name; }

class ScreenSourceContract : public ::testing::TestWithParam<ScreenSourceFactory> {
protected:
    void SetUp() override;
    void TearDown() override;
    stream::ScreenSource& source() { return harness->source(); }

    std::unique_ptr<ScreenHarness> harness;
};

std::string screenSourceName(const ::testing::TestParamInfo<ScreenSourceFactory>& info);

}  // namespace brindle::testing
