// The message loop on POSIX systems: the GLib default main context. Timers, GTK's window events
// and the child watches of started programs are its sources.

#include <glib.h>

#include <memory>
#include <utility>

#include "platform/Application.h"
#include "platform/posix/ProcessPosix.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

void TApplication::ProcessMessages() {
  // may_block = FALSE: dispatch what is ready, never wait for more. The bound keeps a source
  // that is always ready (an idle handler) from holding the caller here forever.
  for (int round = 0; round < 64 && g_main_context_iteration(nullptr, FALSE); ++round) {
  }
}

void TApplication::HandleMessage() {
  g_main_context_iteration(nullptr, TRUE);
}

void TApplication::WakeUp() {
  g_main_context_wakeup(nullptr);
}

void TApplication::WhenProcessEnds(const TProcess& process,
                                   std::function<void(int exitCode)> onEnd) {
  TProcess::State& state = *process.state_;
  if (!state.exitCode) {
    // The program's child watch (ProcessPosix.cpp) calls it.
    state.onEnd.push_back(std::move(onEnd));
    return;
  }
  // It has ended already: the news still comes as a message, never as a call from here.
  using Pending = std::pair<std::function<void(int)>, int>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& [handler, exitCode] = *static_cast<Pending*>(data);
        if (handler) handler(exitCode);
        return G_SOURCE_REMOVE;
      },
      new Pending(std::move(onEnd), *state.exitCode),
      [](gpointer data) { delete static_cast<Pending*>(data); });
}

}  // namespace platform
