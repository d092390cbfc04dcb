/*
 * Turns Ctrl+C, Ctrl+Break and the closing of the console into a call of one process-wide
 * callback, which the system's handler thread reaches through a pointer guarded by a mutex.
 */
#include "platform/interrupt.h"

#include <windows.h>

#include <mutex>

namespace brindle::platform {
namespace {
std::mutex cbMu;
std::function<void()>* current = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    std::lock_guard lk(cbMu);
    // Runs with cbMu held, so the callback must not create or destroy a watcher.
    if (current) (*current)();
    return TRUE;
}
}  // namespace

struct InterruptWatcher::Impl {
    std::function<void()> cb;
};

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt) : impl_(std::make_unique<Impl>()) {
    impl_->cb = std::move(onInterrupt);
    {
        // Set before the handler is registered, so that the first event already finds the
        // callback.
        std::lock_guard lk(cbMu);
        current = &impl_->cb;
    }
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    std::lock_guard lk(cbMu);
    current = nullptr;
}

}  // namespace brindle::platform
