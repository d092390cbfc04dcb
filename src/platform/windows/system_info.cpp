/*
 * Answers questions about the machine and its configuration from environment variables and Win32
 * calls, converting to UTF-8 where a std::string is returned. The relay sources are handed out as
 * lambdas, so a lookup happens when its lambda is called, not when the set is built.
 */
#include <windows.h>

#include <cstdlib>

#include "core/base/text.h"
#include "platform/platform.h"

namespace brindle::platform {
namespace fs = std::filesystem;

namespace {
std::optional<std::wstring> env(const wchar_t* name) {
    // The sizing call counts the terminator and the second call does not, so the resize drops it:
    // "abc" gives 4, then 3. A variable that is set but empty yields an empty string, not nullopt.
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(name, v.data(), n);
    v.resize(n);
    return v;
}

std::string utf8(const std::wstring& w) {
    int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), len, nullptr, nullptr);
    return out;
}
}  // namespace

Result<fs::path> appDataDirectory() {
    if (auto v = env(L"APPDATA"); v && !v->empty()) return fs::path(*v);
    return fail("%AppData% is not defined");
}

std::string hostName() {
    wchar_t buf[256];
    DWORD n = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return {};
    return utf8(std::wstring(buf, n));
}

std::optional<fs::path> executableDirectory() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A full buffer means the path was cut short, so it counts as a failure.
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    return fs::path(buf).parent_path();
}

ManagedRelaySources managedRelaySources() {
    return ManagedRelaySources{
        []() -> std::optional<std::string> {
            auto v = env(L"QEL_RELAY_URL");
            if (!v) return std::nullopt;
            return utf8(*v);
        },
        []() -> std::optional<fs::path> {
            auto v = env(L"ProgramData");
            // A blank value would make the path below relative to the current directory.
            if (!v || trimSpace(utf8(*v)).empty()) return std::nullopt;
            return fs::path(*v) / L"Corvanel" / L"Brindle" / L"relay.url";
        },
        [] { return executableDirectory(); },
    };
}

}  // namespace brindle::platform
