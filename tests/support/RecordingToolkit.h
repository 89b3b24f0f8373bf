#pragma once
// A toolkit for in-process tests of windowed code: it keeps every pushed picture with its
// constant alpha and the window's place at that moment, lets a test press the mouse, and can
// refuse pushes.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/Toolkit.h"

namespace testsupport {

struct Push {
  TBitmap32 picture;
  std::uint8_t alpha;
  int left, top, width, height;
  bool visible;
  std::chrono::steady_clock::time_point when;
};

struct WindowRecord {
  std::vector<Push> pushes;
  int left = 0, top = 0, width = 0, height = 0;
  bool visible = false;
  bool everVisible = false;
  bool layered = true;    // what MakeLayered answers
  int failingPushes = 0;  // the next this many pushes fail as the window system would refuse them
  platform::TNativeWindow* window = nullptr;
};

class RecordingToolkit : public platform::TToolkit {
 public:
  explicit RecordingToolkit(platform::TScreenSize screen = {1280, 1024}) : screen_(screen) {}

  bool Windowed() const override { return true; }
  std::unique_ptr<platform::TNativeWindow> CreateSplashWindow() override;
  platform::TScreenSize Screen() const override { return screen_; }
  void ShowErrorBox(const std::string& title, const std::string& message) override {
    errors.push_back(title + ": " + message);
  }

  // The one window made so far (tests of the launcher have exactly one).
  WindowRecord& Window() { return *records_.at(0); }
  std::vector<std::string> errors;

 private:
  platform::TScreenSize screen_;
  std::vector<std::shared_ptr<WindowRecord>> records_;
};

}  // namespace testsupport
