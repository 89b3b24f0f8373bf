#pragma once
// What a program gets from the windowing system, behind one interface with two backends: GTK
// when there is a display (platform/gtk), and a headless one that keeps the state and draws
// nowhere. A program asks for the GTK toolkit first and falls back to the headless one.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Bitmap32.h"

namespace platform {

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// The native side of a borderless top-level window whose picture is pushed as a whole
// (per-pixel alpha, premultiplied, and a constant alpha for the whole window).
class TNativeWindow {
 public:
  virtual ~TNativeWindow() = default;

  // Position on the screen and size, in pixels; the window may lie partly or wholly off screen.
  virtual void Place(int left, int top, int width, int height) = 0;
  // Visible and in front, or hidden.
  virtual void SetVisible(bool visible) = 0;
  // Makes the window take per-pixel-alpha pictures, creating it first if needed. False when the
  // window cannot be made so; nothing is pushed then.
  virtual bool MakeLayered() = 0;
  // Shows `picture` (premultiplied ARGB words) scaled by `constantAlpha` at once: when this
  // returns, the window system has the picture. Throws TOSError when the system refuses.
  virtual void PushLayered(const TBitmap32& picture, std::uint8_t constantAlpha) = 0;

  // Presses and releases over the window, in window coordinates. A left press captures the
  // mouse, so its release is delivered wherever it happens; the release of another button only
  // over the window.
  std::function<void(TMouseButton button, int x, int y)> onMouseDown;
  std::function<void(TMouseButton button, int x, int y)> onMouseUp;
};

struct TScreenSize {
  int width = 0;
  int height = 0;
};

class TToolkit {
 public:
  virtual ~TToolkit() = default;
  virtual bool Windowed() const = 0;
  // Whether a window shown now may come on screen: false for a toolkit that draws nowhere, so
  // that a program makes no picture for it. A toolkit that is made at the first showing is made
  // to answer: ask only when about to show.
  virtual bool CanShow() const { return Windowed(); }
  virtual std::unique_ptr<TNativeWindow> CreateSplashWindow() = 0;
  // The primary screen's size; 0 × 0 without a display.
  virtual TScreenSize Screen() const = 0;
  // A modal message box with an error icon; nothing without a display.
  virtual void ShowErrorBox(const std::string& title, const std::string& message) = 0;
};

// Keeps each window's place and visibility, draws nowhere.
std::unique_ptr<TToolkit> CreateHeadlessToolkit();

// The framework's error report: the message with a period added when its last character sorts
// after ".", on standard error always and in a message box when there is a display.
void ReportError(TToolkit& toolkit, const std::string& title, const std::string& message);

// The framework's report of an error that escaped a handler run by the message loop (a timer
// tick, say): ReportError with the program's name as the title, on `toolkit`, or on standard
// error alone when it is null. Call it inside a catch block. Never throws.
void ReportCurrentException(TToolkit* toolkit) noexcept;

// An operating-system call failed: "System Error.  Code: %d." and a line break and the system's
// text for the code, or "A call to an OS function failed" when the code is 0.
class TOSError : public std::runtime_error {
 public:
  explicit TOSError(int code);
  int Code() const { return code_; }

 private:
  int code_;
};

}  // namespace platform
