#include "platform/Timer.h"

#include <glib.h>

#include "platform/Form.h"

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
  if (source_ != 0) g_source_remove(source_);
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
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
  if (!enabled_ || interval_ == 0) return;
  source_ = g_timeout_add(
      interval_,
      [](gpointer self) -> gboolean {
        auto* timer = static_cast<TTimer*>(self);
        // Looked up first: a handler may disable or free the timer (the source stays ours until
        // then).
        platform::TToolkit* toolkit = OwnerToolkit(*timer);
        try {
          if (timer->onTimer_) timer->onTimer_(timer);
        } catch (...) {
          // An error unwinding into GLib's dispatch would end the message serving that the tick
          // ran in (a transfer's, an installer wait's) and leave this source dead; it is
          // reported instead, and the timer goes on.
          platform::ReportCurrentException(toolkit);
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}
