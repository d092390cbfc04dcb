// Start with Windows: the Run value under the user's key, written through reg.exe.
#include "platform/autostart.h"

#include "core/base/text.h"
#include "platform/folders.h"
#include "platform/windows/command.h"
#include "platform/windows/system_tools.h"
#include "platform/windows/win_text.h"

namespace brindle::platform {

namespace {
const std::wstring kRunKey = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kValueName = L"CorvanelBrindleTest";

Error commandError(const win::CommandResult& r) {
    return Error("exit status " + std::to_string(r.exitCode) + ": " + std::string(trimSpace(r.output)));
}
}  // namespace

// Launch failure and a failing tool are checked apart: the runner's result holds a value once the
// process has run, whatever its exit code.
Status win::setAutoStartWith(bool enable, bool kioskMode, const CommandRunner& run) {
    auto exe = executablePath();
    if (!exe) return fail("cannot find the path of the running program");
    if (enable) {
        // The inner quotes are part of the stored value, so a path with blanks stays one argument
        // at sign-in: "C:\My Apps\b.exe" --background. The runner's quoting escapes them again for
        // reg.exe's own command line.
        std::wstring data = L"\"" + exe->wstring() + L"\" " + (kioskMode ? L"--kiosk" : L"--background");
        // /f overwrites an existing value without asking, so enabling twice or switching between
        // --kiosk and --background replaces the data; without it reg.exe would prompt for
        // confirmation.
        auto r = run(L"reg.exe", {L"ADD", kRunKey, L"/v", kValueName, L"/t", L"REG_SZ", L"/d", data, L"/f"});
        if (!r) return fail(r.error());
        if (r->exitCode != 0) return fail(commandError(*r));
        return ok();
    }
    // Decided by exit status, not by the tool's (translated) words: an absent value is success.
    auto query = run(L"reg.exe", {L"QUERY", kRunKey, L"/v", kValueName});
    if (!query) return fail(query.error());
    if (query->exitCode != 0) return ok();
    auto r = run(L"reg.exe", {L"DELETE", kRunKey, L"/v", kValueName, L"/f"});
    if (!r) return fail(r.error());
    if (r->exitCode != 0) return fail(commandError(*r));
    return ok();
}

Status setAutoStart(bool enable, bool kioskMode) {
    return win::setAutoStartWith(enable, kioskMode, win::runSystemCommand);
}

AutoStartTexts autoStartTexts() { return {"Start with Windows (unattended access)", "Windows startup setting could not be changed."}; }

}  // namespace brindle::platform
