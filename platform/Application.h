#pragma once
// The application object: one message loop per process, on the GLib main context.
// Messages (timers, window events, child-process ends) are GLib sources; serving them
// means iterating the default main context.

namespace platform {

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

 private:
  bool terminated_ = false;
};

// The process's application object.
TApplication& Application();

}  // namespace platform
