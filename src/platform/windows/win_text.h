/*
 * Reads environment variables and converts between UTF-16 and UTF-8, sizing each result with a
 * first call and filling it with a second.
 */
#pragma once
// Text and environment helpers shared by the Windows backend.
#include <windows.h>

#include <optional>
#include <string>

namespace brindle::platform::win {

inline std::optional<std::wstring> env(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::nullopt;
    // Room for the terminator is included; the second call returns the length without it, which
    // the resize applies.
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(name, v.data(), n);
    v.resize(n);
    return v;
}

inline std::string utf8(const std::wstring& w) {
    // The explicit length means no terminator is counted; an empty string gives 0 and so an empty
    // result.
    int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), len, nullptr, nullptr);
    return out;
}

inline std::wstring wide(const std::string& s) {
    int len = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), len);
    return out;
}

}  // namespace brindle::platform::win
