#include "support/thread_state.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#endif

namespace brindle::testing {

#ifdef _WIN32
ThreadRef currentThread() { return GetCurrentThreadId(); }

bool waitUntilSleeping(ThreadRef, std::chrono::steady_clock::time_point) { return true; }
#else
ThreadRef currentThread() { return static_cast<ThreadRef>(::gettid()); }

bool waitUntilSleeping(ThreadRef t, std::chrono::steady_clock::time_point deadline) {
    const auto path = "/proc/self/task/" + std::to_string(t) + "/stat";
    for (;;) {
        std::ifstream f(path);
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The state follows the parenthesised name, which may itself hold spaces and parentheses.
        auto paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S') return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The kernel offers no notification of a thread falling asleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
#endif

}  // namespace brindle::testing
