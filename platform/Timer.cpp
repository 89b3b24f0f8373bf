// The portable part of the timer; the system's timer is in posix/TimerPosix.cpp and
// win32/TimerWin32.cpp.

#include "platform/Timer.h"

#include "platform/Form.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace {

// Where a tick's error is reported: the toolkit of the form that owns the timer, if one does.
platform::TToolkit* OwnerToolkit(const TComponent& timer) {
  for (const TComponent* owner = timer.Owner(); owner != nullptr; owner = owner->Owner()) {
    if (const auto* form = dynamic_cast<const TForm*>(owner)) return &form->Toolkit();
  }
  return nullptr;
}

}  // namespace

TTimer::~TTimer() {
  StopSystemTimer();
}

void TTimer::SetInterval(unsigned milliseconds) {
  interval_ = milliseconds;
  Restart();
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Restart();
}

void TTimer::Restart() {
  StopSystemTimer();
  if (!enabled_ || interval_ == 0) return;
  StartSystemTimer();
}

void TTimer::Tick() {
  // Looked up first: a handler may disable or free the timer (the system's timer stays ours
  // until then).
  platform::TToolkit* toolkit = OwnerToolkit(*this);
  try {
    if (onTimer_) onTimer_(this);
  } catch (...) {
    // An error unwinding into the system's dispatch would end the message serving that the
    // tick ran in (a transfer's, an installer wait's) and leave the timer dead; it is reported
    // instead, and the timer goes on.
    platform::ReportCurrentException(toolkit);
  }
}
