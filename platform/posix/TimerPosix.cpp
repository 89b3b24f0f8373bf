// Timers on POSIX systems: GLib timeout sources of the loop's main context.

#include <glib.h>

#include "platform/Timer.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

void TTimer::StartSystemTimer() {
  systemTimer_ = g_timeout_add(
      interval_,
      [](gpointer self) -> gboolean {
        static_cast<TTimer*>(self)->Tick();
        // Removing the source from within its own dispatch (a handler that disabled or freed
        // the timer) is allowed; GLib then ignores this result.
        return G_SOURCE_CONTINUE;
      },
      this);
}

void TTimer::StopSystemTimer() {
  if (systemTimer_ != 0) g_source_remove(static_cast<guint>(systemTimer_));
  systemTimer_ = 0;
}
