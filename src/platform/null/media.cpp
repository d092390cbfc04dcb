// Builds without a window system: the program pairs and controls, and hosts without a screen
// of its own (the command line's test pattern still works).
#include "platform/media.h"

namespace brindle::platform {

Result<std::unique_ptr<stream::ScreenSource>> makeScreenSource() {
    return fail("this build has no screen capture (built without a window system)");
}

Result<std::unique_ptr<stream::CursorSource>> makeCursorSource() {
    return fail("this build has no mouse pointer to show (built without a window system)");
}

Result<std::unique_ptr<input::InputInjector>> makeInjector() {
    return fail("this build has no input injection (built without a window system)");
}

}  // namespace brindle::platform
