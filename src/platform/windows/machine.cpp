/*
 * Supplies the host's name and the places a relay address may come from: an environment variable,
 * a file under the ProgramData folder and the executable's folder. The places are handed out as
 * callbacks, so the environment and the disk are looked at when one is called. The file is offered
 * only if its owner and access list, and those of the folders above it, pass the administrator
 * check. A lookup that fails during that check counts as a refusal.
 */
#include "platform/machine.h"

#include "core/base/text.h"
#include "platform/folders.h"
#include "platform/windows/win_text.h"

#include <aclapi.h>
#include <sddl.h>

namespace brindle::platform {
namespace fs = std::filesystem;

namespace {

// Administrators, SYSTEM and TrustedInstaller: the accounts a machine-wide file may come from.
bool adminSid(PSID sid) {
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid)) return true;
    // NT SERVICE\TrustedInstaller owns much of the system's own files.
    static const SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID trusted = nullptr;
    // Built from its numbers, so no account name has to be looked up; FreeSid must release it.
    if (!AllocateAndInitializeSid(const_cast<SID_IDENTIFIER_AUTHORITY*>(&nt), 6, 80, 956008885u, 3418522649u,
                                  1831038044u, 1853292631u, 2271478464u, 0, 0, &trusted))
        return false;
    const bool same = EqualSid(sid, trusted);
    FreeSid(trusted);
    return same;
}

// Owned by an administrator and no allow entry granting write to anyone else.
bool adminOnlyObject(const std::wstring& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    // A null access list means full access for everyone, so it is refused. Owner and dacl point
    // into sd, which is therefore freed last.
    bool safe = owner && adminSid(owner) && dacl;
    constexpr DWORD kWrite = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE |
                             GENERIC_ALL | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
    for (DWORD i = 0; safe && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            safe = false;
            break;
        }
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID who = reinterpret_cast<PSID>(&allowed->SidStart);
        // Read and execute, 0x1200A9, shares no bit with kWrite and passes for any account;
        // modify, 0x1301BF, does not.
        if ((allowed->Mask & kWrite) && !adminSid(who) && !IsWellKnownSid(who, WinCreatorOwnerSid)) safe = false;
    }
    LocalFree(sd);
    return safe;
}

}  // namespace

bool adminOnlyFile(const fs::path& file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    if (ec || !fs::is_regular_file(absolute, ec)) return false;
    if (!adminOnlyObject(absolute.wstring())) return false;
    // Whoever can write to a folder can swap what is in it, so C:\A\B\f also needs C:\A\B and C:\A
    // to pass.
    for (fs::path dir = absolute.parent_path(); dir != dir.root_path(); dir = dir.parent_path())
        if (!adminOnlyObject(dir.wstring())) return false;
    return true;
}

std::string hostName() {
    wchar_t buf[256];
    DWORD n = 256;
    // On success n becomes the length without the terminating null.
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
            // A blank value would make the path below relative to the current directory.
            if (!v || trimSpace(win::utf8(*v)).empty()) return std::nullopt;
            fs::path file = fs::path(*v) / L"Corvanel" / L"Brindle" / L"relay.url";
            if (!adminOnlyFile(file)) return std::nullopt;
            return file;
        },
        [] { return executableDirectory(); },
    };
}

}  // namespace brindle::platform
