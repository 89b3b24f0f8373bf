#pragma once
// A periodic timer whose ticks are messages of the application's loop: a tick only runs while
// messages are served. The system's timer is in posix/TimerPosix.cpp and win32/TimerWin32.cpp.

#include <cstdint>
#include <functional>

#include "platform/Component.h"

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner) : TComponent(owner) {}
  ~TTimer() override;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned milliseconds);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  void SetOnTimer(std::function<void(TObject* Sender)> handler) { onTimer_ = std::move(handler); }

 private:
  void Restart();
  // One tick, called by the system's timer.
  void Tick();
  // The system's side: a timer of `interval_` that calls Tick(), and its removal.
  void StartSystemTimer();
  void StopSystemTimer();

  unsigned interval_ = 1000;
  bool enabled_ = false;
  std::uintptr_t systemTimer_ = 0;  // the system's timer while enabled; 0 when none
  std::function<void(TObject*)> onTimer_;
};
