#include "platform/Timer.h"

#include <glib.h>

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
        // A handler may disable or free the timer; the source stays ours until then.
        if (timer->onTimer_) timer->onTimer_(timer);
        return G_SOURCE_CONTINUE;
      },
      this);
}
