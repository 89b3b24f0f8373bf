// Pauses on Windows: a waitable timer set to the time left, on the clock that
// std::chrono::steady_clock reads here (QueryPerformanceCounter), until that clock has passed
// the deadline. A high-resolution timer wakes within a fraction of a millisecond; a plain one or
// Sleep() only at the system's next tick (15.6 ms by default), which the loop then waits again.

#include <algorithm>

#include "platform/Sleep.h"
#include "platform/win32/Win32Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002  // Windows 10 1803 and later
#endif

namespace platform {

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  using Ticks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;  // 100 ns
  // Older systems refuse the high-resolution kind.
  win32::UniqueHandle timer(CreateWaitableTimerExW(
      nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
  if (!timer.Valid()) timer.Reset(CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS));
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return;
    LARGE_INTEGER due{};
    due.QuadPart = -std::chrono::ceil<Ticks>(left).count();  // negative: relative to now
    if (timer.Valid() && SetWaitableTimer(timer.Get(), &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(timer.Get(), INFINITE);
    } else {
      const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      Sleep(static_cast<DWORD>(std::min<long long>(milliseconds, 0x7FFFFFFF)));
    }
  }
}

}  // namespace platform
