// The portable part of the application object; serving messages is each system's
// (posix/ApplicationPosix.cpp, win32/ApplicationWin32.cpp).

#include "platform/Application.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

void TApplication::Initialize() {
  terminated_ = false;
}

void TApplication::Run() {
  while (!terminated_)
    HandleMessage();
}

void TApplication::Terminate() {
  terminated_ = true;
  // A loop blocked in Run() must notice the request even when no other message comes.
  WakeUp();
}

TApplication& Application() {
  static TApplication application;
  return application;
}

}  // namespace platform
