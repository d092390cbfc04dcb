// One instance per logon session: a named mutex in the session's namespace.
#include <windows.h>

#include "platform/single_instance.h"

namespace brindle::platform {

bool acquireSingleInstance() {
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, L"Local\\CorvanelBrindleMVP");
    // Read before any other call can overwrite it.
    const DWORD error = ::GetLastError();
    // Without the mutex the program still runs; a second copy is the lesser harm.
    if (mutex == nullptr) return true;
    // The handle is never closed: the mutex must live as long as this process.
    return error != ERROR_ALREADY_EXISTS;
}

}  // namespace brindle::platform
