#include "platform/Application.h"

#include <glib.h>

namespace platform {

void TApplication::Initialize() { terminated_ = false; }

void TApplication::ProcessMessages() {
  // may_block = FALSE: dispatch what is ready, never wait for more. The bound keeps a source
  // that is always ready (an idle handler) from holding the caller here forever.
  for (int round = 0; round < 64 && g_main_context_iteration(nullptr, FALSE); ++round) {
  }
}

void TApplication::HandleMessage() { g_main_context_iteration(nullptr, TRUE); }

void TApplication::Run() {
  while (!terminated_) g_main_context_iteration(nullptr, TRUE);
}

void TApplication::Terminate() {
  terminated_ = true;
  // A loop blocked in Run() must notice the request even when no other source fires.
  g_main_context_wakeup(nullptr);
}

TApplication& Application() {
  static TApplication application;
  return application;
}

}  // namespace platform
