#include "platform/Toolkit.h"

#include <cstring>
#include <iostream>

namespace platform {
namespace {

class HeadlessWindow : public TNativeWindow {
 public:
  void Place(int, int, int, int) override {}
  void SetVisible(bool) override {}
  bool MakeLayered() override { return true; }
  void PushLayered(const TBitmap32&, std::uint8_t) override {}
};

class HeadlessToolkit : public TToolkit {
 public:
  bool Windowed() const override { return false; }
  std::unique_ptr<TNativeWindow> CreateSplashWindow() override {
    return std::make_unique<HeadlessWindow>();
  }
  TScreenSize Screen() const override { return {}; }
  void ShowErrorBox(const std::string&, const std::string&) override {}
};

std::string OSErrorText(int code) {
  if (code == 0) return "A call to an OS function failed";
  return "System Error.  Code: " + std::to_string(code) + ".\n" + std::strerror(code);
}

}  // namespace

std::unique_ptr<TToolkit> CreateHeadlessToolkit() { return std::make_unique<HeadlessToolkit>(); }

void ReportError(TToolkit& toolkit, const std::string& title, const std::string& message) {
  std::string text = message;
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  std::cerr << title << ": " << text << std::endl;
  toolkit.ShowErrorBox(title, text);
}

TOSError::TOSError(int code) : std::runtime_error(OSErrorText(code)), code_(code) {}

}  // namespace platform
