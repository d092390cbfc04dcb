// Start at sign-in through an XDG autostart entry, the desktop-neutral twin of the Run value.
#include "platform/autostart.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/folders.h"

namespace brindle::platform {
namespace fs = std::filesystem;

namespace {

// Adding and removing share this fixed name, so a second add replaces the entry and a removal
// finds it.
constexpr const char* kEntryName = "corvanel-brindle.desktop";

Result<fs::path> autostartFolder() {
    // A variable that is set but empty counts as unset and falls through to the next choice.
    if (const char* d = std::getenv("XDG_CONFIG_HOME"); d && *d) return fs::path(d) / "autostart";
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config" / "autostart";
    return fail("cannot find the autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
}

// The Exec key's quoting: the path in double quotes with ", `, $ and \ escaped, then the
// desktop-entry string escape (\ doubled) and % doubled for the field codes.
Result<std::string> quotedExec(const std::string& path) {
    // For example /opt/a$b becomes "/opt/a\$b" here and "/opt/a\\$b" after the second pass; a
    // backslash in the path ends up as four.
    std::string quoted = "\"";
    for (char c : path) {
        // A line break would end the Exec line early, and the quoting has no form for it.
        if (c == '\n' || c == '\r') return fail("the program's path cannot be written to an autostart entry");
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    // Runs over the finished quoted text because the backslashes added above must be doubled too.
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

}  // namespace

Status setAutoStart(bool enable, bool kioskMode) {
    auto folder = autostartFolder();
    if (!folder) return fail(folder.error());
    const fs::path entry = *folder / kEntryName;
    std::error_code ec;
    // Handled before the program's path is looked up, so switching off works even when that path
    // cannot be found. Removing an absent file sets no error code.
    if (!enable) {
        fs::remove(entry, ec);
        if (ec) return fail("cannot remove " + entry.string() + ": " + ec.message());
        return ok();
    }
    auto exe = executablePath();
    if (!exe) return fail("cannot find the path of the running program");
    auto exec = quotedExec(exe->string());
    if (!exec) return fail(exec.error());
    fs::create_directories(*folder, ec);
    if (ec) return fail("cannot create " + folder->string() + ": " + ec.message());

    // The option stands outside the quotes, which makes it a separate argument and not part of the
    // path.
    const std::string text = "[Desktop Entry]\nType=Application\nName=Corvanel Brindle\nExec=" + *exec +
                             (kioskMode ? " --kiosk" : " --background") +
                             "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // Written beside the entry and renamed over it, so a failed write leaves the old entry intact.
    fs::path tmp = entry;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the check because buffered text may reach the file only now, and a full
        // disk would show up here.
        out.close();
        if (!out) return fail("cannot write " + tmp.string());
    }
    fs::rename(tmp, entry, ec);
    if (ec) return fail("cannot write " + entry.string() + ": " + ec.message());
    return ok();
}

AutoStartTexts autoStartTexts() { return {"Start when I log in (unattended access)", "The start-at-log-in setting could not be changed."}; }

}  // namespace brindle::platform
