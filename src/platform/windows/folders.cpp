#include "platform/folders.h"

#include "platform/windows/win_text.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace brindle::platform {
namespace fs = std::filesystem;

Result<fs::path> appDataDirectory() {
    if (auto v = win::env(L"APPDATA"); v && !v->empty()) return fs::path(*v);
    return fail("%AppData% is not defined");
}

Result<fs::path> downloadsDirectory() {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(hr) || !path) {
        CoTaskMemFree(path);
        return fail("the Downloads folder is not known");
    }
    fs::path out(path);
    CoTaskMemFree(path);
    return out;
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
