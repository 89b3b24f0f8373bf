#pragma once
// The one shape in which the engine and the platform layer say how an operation ended: a value,
// or the reason it failed, written for a log ("the release page expired at ..."). Callers test
// it like a pointer and read the reason only after a failure.

#include <optional>
#include <string>
#include <utility>

namespace platform {

// The failure side of a Result: why, in words.
struct Failure {
  std::string reason;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : reason_(std::move(failure.reason)) {}

  explicit operator bool() const { return value_.has_value(); }
  const T& operator*() const& { return *value_; }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  // Why it failed; empty after a success.
  const std::string& Reason() const { return reason_; }

 private:
  std::optional<T> value_;
  std::string reason_;
};

// An operation that hands back nothing but its outcome.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : ok_(false), reason_(std::move(failure.reason)) {}

  explicit operator bool() const { return ok_; }
  const std::string& Reason() const { return reason_; }

 private:
  bool ok_ = true;
  std::string reason_;
};

}  // namespace platform
