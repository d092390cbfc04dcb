/*
 * Runs a program from the Windows system folder and returns its exit code with everything it
 * printed. The full path and the arguments are quoted into one command line, the child writes both
 * output streams into one pipe, and the pipe is drained before the exit code is read.
 */
#include "platform/windows/command.h"

#include "platform/windows/win_text.h"

namespace brindle::platform::win {

namespace {

// One argument as the C runtime splits command lines: quoted when it holds blanks or quotes,
// backslashes doubled before a quote.
std::wstring quoteArgument(const std::wstring& arg) {
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are held back until the next character shows their meaning: one backslash
        // before a quote becomes three, then the quote, while before a letter it stays one.
        if (c == L'"') out.append(slashes * 2 + 1, L'\\');
        else out.append(slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring systemFolder() {
    wchar_t buf[MAX_PATH];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    // When the buffer is too small, the call returns the size it needs, not a length written.
    if (n == 0 || n >= MAX_PATH) return {};
    return std::wstring(buf, n);
}

}  // namespace

std::wstring quoteCommandLine(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const auto& a : args) {
        if (!line.empty()) line += L' ';
        line += quoteArgument(a);
    }
    return line;
}

Result<CommandResult> runSystemCommand(const std::wstring& program, const std::vector<std::wstring>& args) {
    std::wstring folder = systemFolder();
    if (folder.empty()) return fail("cannot find the Windows system folder");
    std::wstring path = folder + L"\\" + program;
    std::vector<std::wstring> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::wstring line = quoteCommandLine(all);

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return fail("cannot create a pipe for " + utf8(program));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent's copy must close before reading; while it stays open, ReadFile never sees the
    // end of the output.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return fail("cannot start " + utf8(path) + ": error " + std::to_string(GetLastError()));
    }
    CommandResult result;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) result.output.append(buf, n);
    CloseHandle(readEnd);
    // Waiting comes after draining, since a child blocked on a full pipe would never exit.
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &result.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}

}  // namespace brindle::platform::win
