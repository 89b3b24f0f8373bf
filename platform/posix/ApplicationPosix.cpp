// The message loop on POSIX systems: the GLib default main context. Timers, GTK's window events
// and the child watches of started programs are its sources.

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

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

void TApplication::WhenAskedToEnd(std::function<void()> onRequest) {
  // GLib turns the signals into sources of the default context: the handler runs as a message,
  // never inside the signal.
  static std::function<void()> handler;
  static bool installed = false;
  handler = std::move(onRequest);
  if (installed) return;
  installed = true;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        [](gpointer number) -> gboolean {
          if (handler) {
            handler();
            return G_SOURCE_CONTINUE;
          }
          // Nobody asks any more: the signal does what it does by default.
          ::signal(GPOINTER_TO_INT(number), SIG_DFL);
          ::raise(GPOINTER_TO_INT(number));
          return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(signal));
}

}  // namespace platform
