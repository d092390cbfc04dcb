// The private key is wrapped with the Windows data protection API for the current user.
#include <windows.h>
#include <dpapi.h>

#include <string>

#include "platform/key_protection.h"

namespace brindle::platform {
namespace {

std::string windowsError(DWORD code, const char* fallback) {
    // Code 0 would otherwise be formatted as the system's message for success.
    if (code == 0) return fallback;
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address through this
    // argument, hence the cast; LocalFree gives it back.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (n == 0 || !buf) return fallback;
    // The first call only measures the UTF-8 length, the second fills the string.
    int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    LocalFree(buf);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
    return out;
}

// Keeps no key of its own: Windows derives it from the user's account, so what protect() returns
// can be opened by unprotect() under the same account.
class DpapiKeyProtector final : public config::KeyProtector {
public:
    Result<Bytes> protect(ByteView data) const override {
        if (data.empty()) return fail("cannot protect empty data");
        DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
        DATA_BLOB out{};
        // UI_FORBIDDEN makes the call fail rather than show a prompt, which a process without a
        // desktop could never answer.
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return fail(windowsError(GetLastError(), "CryptProtectData failed"));
        Bytes result(out.pbData, out.pbData + out.cbData);
        LocalFree(out.pbData);
        return result;
    }

    Result<Bytes> unprotect(ByteView data) const override {
        if (data.empty()) return fail("cannot unprotect empty data");
        DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return fail(windowsError(GetLastError(), "CryptUnprotectData failed"));
        Bytes result(out.pbData, out.pbData + out.cbData);
        // This buffer holds the plain key, so it is wiped before it goes back to the heap;
        // SecureZeroMemory is not optimised away.
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return result;
    }
};

}  // namespace

// The path is ignored because nothing has to be stored beside the protected data.
std::unique_ptr<config::KeyProtector> makeKeyProtector(const std::filesystem::path&) {
    return std::make_unique<DpapiKeyProtector>();
}

}  // namespace brindle::platform
