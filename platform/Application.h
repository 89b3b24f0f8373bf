#pragma once
// The application object: one message loop per process. Messages are timers, window events and
// the ends of started programs; each system serves them its own way (posix/ApplicationPosix.cpp:
// the GLib main context, whose sources GTK's windows use too; win32/ApplicationWin32.cpp: the
// thread's message queue and the started programs' handles, waited for together).

#include <functional>

namespace platform {

class TProcess;

class TApplication {
 public:
  // Prepares the loop. Windowed hosts initialise their toolkit before calling it.
  void Initialize();

  // Serves every message that is pending now, without waiting for new ones.
  void ProcessMessages();

  // Waits until at least one message comes (costing no CPU meanwhile) and serves what is ready.
  void HandleMessage();

  // Serves messages until a quit request has been made.
  void Run();

  // Asks the loop to end once control returns to it.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Makes the end of `process` a message: while messages are served after it has ended,
  // `onEnd` is called once with its exit code (also when it had ended before this call).
  void WhenProcessEnds(const TProcess& process, std::function<void(int exitCode)> onEnd);

  // Makes a request from outside to end the program a message: SIGTERM, SIGINT or SIGHUP on
  // POSIX, a console's Ctrl+C, Ctrl+Break or close on Windows. `onRequest` is called for each
  // while messages are served, instead of the program ending at once; the last call replaces
  // the earlier ones, and an empty one gives the signals their default effect again.
  void WhenAskedToEnd(std::function<void()> onRequest);

 private:
  // Wakes a loop that waits for messages (each system's).
  void WakeUp();

  bool terminated_ = false;
};

// The process's application object.
TApplication& Application();

}  // namespace platform
