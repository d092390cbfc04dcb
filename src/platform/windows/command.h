#pragma once
// Running the system's own tools (reg.exe, netsh) from the System32 folder, never by bare
// name, and waiting for them.
#include <functional>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace brindle::platform::win {

struct CommandResult {
    unsigned long exitCode = 0;
    std::string output;  // standard output and error together
};

// Runs System32\<program> with `args`, each passed as one argument, and waits for it.
[[nodiscard]] Result<CommandResult> runSystemCommand(const std::wstring& program, const std::vector<std::wstring>& args);

// What starts a system tool and waits for it: runSystemCommand, or a stand-in that records.
using CommandRunner =
    std::function<Result<CommandResult>(const std::wstring& program, const std::vector<std::wstring>& args)>;

// The command line the platform's usual quoting makes of `args`.
[[nodiscard]] std::wstring quoteCommandLine(const std::vector<std::wstring>& args);

}  // namespace brindle::platform::win
