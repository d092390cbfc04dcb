#pragma once
// Starting the desktop program when the user signs in: the Run value through reg.exe on
// Windows, an XDG autostart entry on Linux. The program starts with "--kiosk" in kiosk mode
// and "--background" otherwise.
#include "core/base/error.h"

namespace brindle::platform {

// Adds (or replaces) the start-at-sign-in entry, or removes it; removing an absent entry
// succeeds.
[[nodiscard]] Status setAutoStart(bool enable, bool kioskMode);

// What the settings window calls the setting, and the start of its failure message, in the
// words of this system.
struct AutoStartTexts {
    const char* toggle;
    const char* failed;
};
AutoStartTexts autoStartTexts();

}  // namespace brindle::platform
