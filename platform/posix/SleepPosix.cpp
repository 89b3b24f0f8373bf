// Pauses on POSIX systems: clock_nanosleep to an absolute time of CLOCK_MONOTONIC, the clock that
// std::chrono::steady_clock reads on these systems (libstdc++ and libc++ alike).

#include <time.h>

#include <cerrno>

#include "platform/Sleep.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  using std::chrono::duration_cast;
  const auto sinceEpoch = deadline.time_since_epoch();
  const auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
  timespec until{};
  until.tv_sec = static_cast<time_t>(seconds.count());
  until.tv_nsec =
      static_cast<long>(duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace platform
