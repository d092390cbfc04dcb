#include "platform/clipboard.h"

namespace brindle::platform {

Result<std::unique_ptr<clipboard::Clipboard>> makeClipboard() {
    return fail("this build has no clipboard (built without a window system)");
}

}  // namespace brindle::platform
