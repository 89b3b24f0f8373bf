#pragma once
// The small object model that components and forms share: objects, persistent objects with
// settings, and components that free what they own.

#include <algorithm>
#include <utility>
#include <vector>

class TObject {
 public:
  virtual ~TObject() = default;
};

class TPersistent : public TObject {};

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner) : owner_(owner) {
    if (owner_ != nullptr) owner_->owned_.push_back(this);
  }
  ~TComponent() override {
    // Owned components go first, newest first; each one leaves our list as it is freed.
    while (!owned_.empty())
      delete owned_.back();
    if (owner_ != nullptr) std::erase(owner_->owned_, this);
  }
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }

 private:
  TComponent* owner_;
  std::vector<TComponent*> owned_;
};

// An event handler bound to a receiver's method: Bind(form, &TForm1::WebUpdateDownload).
template <typename Receiver, typename... Args>
auto Bind(Receiver* receiver, void (Receiver::*method)(Args...)) {
  return [receiver, method](Args... args) { (receiver->*method)(std::forward<Args>(args)...); };
}
