#pragma once
// A thread that reads one X connection's events as they come, for the watches that follow
// the server (damage, monitors) while nobody else uses their connection.
#include <functional>
#include <thread>

namespace brindle::platform::x11 {

class Connection;

class EventThread {
public:
    EventThread() = default;
    // Stops and joins the thread.
    ~EventThread();
    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;

    // Calls `drain` on the thread whenever `conn` may have events (and once at the start), and
    // `hangup` once when the server went away. False when the thread could not start.
    bool start(Connection& conn, std::function<void()> drain, std::function<void()> hangup = {});
    // Ends and joins the thread; nothing is called after it returns.
    void stop();

private:
    void run(Connection& conn);

    int stopFd_ = -1;
    std::function<void()> drain_, hangup_;
    std::thread thread_;
};

}  // namespace brindle::platform::x11
