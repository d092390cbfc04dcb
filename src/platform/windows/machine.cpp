#include "platform/machine.h"

#include "core/base/text.h"
#include "platform/folders.h"
#include "platform/windows/win_text.h"

namespace brindle::platform {
namespace fs = std::filesystem;

std::string hostName() {
    wchar_t buf[256];
    DWORD n = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return {};
    return win::utf8(std::wstring(buf, n));
}

config::ManagedRelaySources managedRelaySources() {
    return config::ManagedRelaySources{
        []() -> std::optional<std::string> {
            auto v = win::env(L"QEL_RELAY_URL");
            if (!v) return std::nullopt;
            return win::utf8(*v);
        },
        []() -> std::optional<fs::path> {
            auto v = win::env(L"ProgramData");
            if (!v || trimSpace(win::utf8(*v)).empty()) return std::nullopt;
            return fs::path(*v) / L"Corvanel" / L"Brindle" / L"relay.url";
        },
        [] { return executableDirectory(); },
    };
}

}  // namespace brindle::platform
