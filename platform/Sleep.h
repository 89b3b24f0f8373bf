#pragma once
// Pauses of the calling thread on the monotonic clock (std::chrono::steady_clock), to an absolute
// deadline: the overshoot is only the wake-up latency, and a signal cannot shorten a pause. The
// system's side is in posix/SleepPosix.cpp and win32/SleepWin32.cpp.

#include <chrono>

namespace platform {

// Returns once `deadline` has passed.
void SleepUntil(std::chrono::steady_clock::time_point deadline);

// Returns once at least `pause` has passed.
inline void SleepAtLeast(std::chrono::nanoseconds pause) {
  SleepUntil(std::chrono::steady_clock::now() + pause);
}

}  // namespace platform
