/*
 * Finds the roaming application data folder from the environment, and the running executable's
 * path and folder from the system, without keeping any state.
 */
#include "platform/folders.h"

#include "platform/windows/win_text.h"

namespace brindle::platform {
namespace fs = std::filesystem;

Result<fs::path> appDataDirectory() {
    if (auto v = win::env(L"APPDATA"); v && !v->empty()) return fs::path(*v);
    return fail("%AppData% is not defined");
}

std::optional<fs::path> executablePath() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A length equal to the buffer size means the path was cut short, so it counts as unknown.
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    return fs::path(buf);
}

std::optional<fs::path> executableDirectory() {
    auto exe = executablePath();
    if (!exe) return std::nullopt;
    return exe->parent_path();
}

}  // namespace brindle::platform
