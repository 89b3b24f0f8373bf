#pragma once
// A periodic timer whose ticks are messages of the application's loop: a tick only runs while
// messages are served.

#include <functional>

#include "platform/Component.h"

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner) : TComponent(owner) {}
  ~TTimer() override;

  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned milliseconds);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  void SetOnTimer(std::function<void(TObject* Sender)> handler) { onTimer_ = std::move(handler); }

 private:
  void Restart();

  unsigned interval_ = 1000;
  bool enabled_ = false;
  unsigned source_ = 0;  // the GLib source while enabled
  std::function<void(TObject*)> onTimer_;
};
