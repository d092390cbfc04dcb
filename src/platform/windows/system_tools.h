#pragma once
// The start-at-sign-in entry and the firewall rule as commands for reg.exe and netsh, given to
// a runner so that what is asked of those tools can be checked without running them.
#include "core/base/error.h"
#include "platform/windows/command.h"

namespace brindle::platform::win {

// setAutoStart with `run` in place of runSystemCommand.
[[nodiscard]] Status setAutoStartWith(bool enable, bool kioskMode, const CommandRunner& run);
// ensureLANFirewallRule with `run` in place of runSystemCommand.
void ensureLANFirewallRuleWith(int port, const CommandRunner& run);

}  // namespace brindle::platform::win
