/*
 * Counts this process's open handles and threads, through Win32 calls on Windows and by listing
 * /proc elsewhere, and gives an empty optional, not zero, when the count cannot be had.
 */
#include "support/resources.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

namespace brindle::testing {

#ifdef _WIN32
std::optional<std::size_t> heldHandles() {
    DWORD n = 0;
    // Wine answers with its object count for the process; a zero means it could not tell.
    if (!GetProcessHandleCount(GetCurrentProcess(), &n) || n == 0) return std::nullopt;
    return n;
}

std::optional<std::size_t> threadCount() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
    std::size_t n = 0;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
        // The snapshot covers the whole system whatever process id it was given, so other
        // processes' threads are left out here.
        n += te.th32OwnerProcessID == GetCurrentProcessId();
    }
    CloseHandle(snap);
    if (n == 0) return std::nullopt;
    return n;
}
#else
namespace {
// Skips . and .., which readdir returns too.
std::optional<std::size_t> countEntries(const char* dir) {
    DIR* d = opendir(dir);
    if (!d) return std::nullopt;
    std::size_t n = 0;
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}
}  // namespace

std::optional<std::size_t> heldHandles() {
    auto n = countEntries("/proc/self/fd");
    // With descriptors 0, 1 and 2 open, the listing shows 4 and 3 is returned.
    if (n) --*n;  // the descriptor the listing itself held
    return n;
}
std::optional<std::size_t> threadCount() { return countEntries("/proc/self/task"); }
#endif

}  // namespace brindle::testing
