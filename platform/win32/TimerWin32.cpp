// Timers on Windows: thread timers (SetTimer without a window) whose WM_TIMER messages the
// message loop dispatches to a timer procedure, which finds the timer by the system's id.

#include <windows.h>

#include <algorithm>
#include <unordered_map>

#include "platform/Timer.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace {

// The running timers by the system's id. A WM_TIMER that was already queued when its timer was
// stopped or freed still reaches the procedure; its id is no longer here then, and it is dropped.
std::unordered_map<UINT_PTR, TTimer*>& RunningTimers() {
  static std::unordered_map<UINT_PTR, TTimer*> timers;
  return timers;
}

}  // namespace

void TTimer::StartSystemTimer() {
  const auto interval = static_cast<UINT>(std::min<unsigned>(interval_, USER_TIMER_MAXIMUM));
  const UINT_PTR id = SetTimer(nullptr, 0, interval, [](HWND, UINT, UINT_PTR timerId, DWORD) {
    const auto found = RunningTimers().find(timerId);
    // The timer is looked up afresh for each tick and nothing is touched after Tick(): a
    // handler may stop or free it.
    if (found != RunningTimers().end()) found->second->Tick();
  });
  if (id == 0) return;  // the system has no timer left: this one stays silent
  systemTimer_ = id;
  RunningTimers()[id] = this;
}

void TTimer::StopSystemTimer() {
  if (systemTimer_ == 0) return;
  KillTimer(nullptr, static_cast<UINT_PTR>(systemTimer_));
  RunningTimers().erase(static_cast<UINT_PTR>(systemTimer_));
  systemTimer_ = 0;
}
