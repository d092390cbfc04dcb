#pragma once
// What this process holds, counted where the count is ours: on Linux the kernel's table of
// this process; on Windows the handle count and thread list of the process, which under Wine
// are Wine's own objects for this program, not the descriptors Wine itself keeps.
#include <cstddef>
#include <optional>

namespace brindle::testing {

// Open descriptors (Linux) or handles (Windows); nothing where the system cannot tell.
std::optional<std::size_t> heldHandles();
// Threads of this process; nothing where the system cannot tell.
std::optional<std::size_t> threadCount();

}  // namespace brindle::testing
