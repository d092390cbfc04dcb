#pragma once
// One copy of the desktop program per user session.
namespace brindle::platform {

// True when this process may run: no other instance holds the per-session lock. The lock is
// held for the rest of the process.
bool acquireSingleInstance();

}  // namespace brindle::platform
