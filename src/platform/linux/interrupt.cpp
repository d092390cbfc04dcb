/*
 * Turns SIGINT and SIGTERM into callbacks on an ordinary thread by passing one byte per handled
 * signal through a pipe.
 */
#include "platform/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

namespace brindle::platform {
namespace {
// Global because a signal handler receives no context; a second watcher would overwrite it.
int wakeFd = -1;

void onSignal(int) {
    char b = 'i';
    // Only async-signal-safe work here: hand the news to the watcher thread.
    [[maybe_unused]] auto n = ::write(wakeFd, &b, 1);
}
}  // namespace

struct InterruptWatcher::Impl {
    int fds[2] = {-1, -1};
    std::thread thread;
    struct sigaction oldInt {}, oldTerm {};
};

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt) : impl_(std::make_unique<Impl>()) {
    if (::pipe(impl_->fds) != 0) return;
    // Set before the handlers are installed, since a signal may arrive immediately.
    wakeFd = impl_->fds[1];
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &impl_->oldInt);
    sigaction(SIGTERM, &sa, &impl_->oldTerm);
    impl_->thread = std::thread([fd = impl_->fds[0], cb = std::move(onInterrupt)] {
        char b;
        while (::read(fd, &b, 1) == 1 && b == 'i') cb();
    });
}

InterruptWatcher::~InterruptWatcher() {
    // No pipe was made, so there are no handlers or thread to undo.
    if (impl_->fds[0] < 0) return;
    sigaction(SIGINT, &impl_->oldInt, nullptr);
    sigaction(SIGTERM, &impl_->oldTerm, nullptr);
    char b = 'q';
    // Queued behind any pending 'i' bytes, so their callbacks still run before the join. The
    // callback must not destroy the watcher, as the thread would join itself.
    [[maybe_unused]] auto n = ::write(impl_->fds[1], &b, 1);
    impl_->thread.join();
    wakeFd = -1;
    ::close(impl_->fds[0]);
    ::close(impl_->fds[1]);
}

}  // namespace brindle::platform
