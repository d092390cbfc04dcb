#include "platform/linux/x11_event_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/x11_connection.h"

namespace brindle::platform::x11 {

EventThread::~EventThread() {
    stop();
    if (stopFd_ >= 0) ::close(stopFd_);
}

void EventThread::stop() {
    if (!thread_.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
    thread_.join();
}

bool EventThread::start(Connection& conn, std::function<void()> drain, std::function<void()> hangup) {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) return false;
    drain_ = std::move(drain);
    hangup_ = std::move(hangup);
    thread_ = std::thread([this, &conn] { run(conn); });
    return true;
}

void EventThread::run(Connection& conn) {
    const int fd = ConnectionNumber(conn.display());
    for (;;) {
        drain_();
        if (conn.lost()) return;
        pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        // A server gone is left for the owner's thread to find: Xlib learning it here, on
        // this thread, leaves the connection in a state that closing it then waits on.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLRDHUP)) {
            if (hangup_) hangup_();
            return;
        }
    }
}

}  // namespace brindle::platform::x11
