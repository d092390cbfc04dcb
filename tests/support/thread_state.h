#pragma once
// Whether a test thread sleeps in the kernel: a call blocked on a socket has no event to wait
// on, so a test that must act while it is blocked looks at the thread itself.
#include <chrono>

namespace brindle::testing {

#ifdef _WIN32
using ThreadRef = unsigned long;
#else
using ThreadRef = int;
#endif

ThreadRef currentThread();
// True once thread `t` of this process sleeps, false at the deadline. Windows shows no cheap way
// to tell, so there it returns true at once; tests that use it expect the same outcome whether
// the call had blocked yet or not, so they stay meaningful, only less sharp.
bool waitUntilSleeping(ThreadRef t, std::chrono::steady_clock::time_point deadline);

}  // namespace brindle::testing
