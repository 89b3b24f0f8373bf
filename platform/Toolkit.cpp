#include "platform/Toolkit.h"

#include <exception>

#include "platform/Environment.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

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
  return "System Error.  Code: " + std::to_string(code) + ".\n" + SystemErrorText(code);
}

}  // namespace

std::unique_ptr<TToolkit> CreateHeadlessToolkit() {
  return std::make_unique<HeadlessToolkit>();
}

void ReportError(TToolkit& toolkit, const std::string& title, const std::string& message) {
  std::string text = message;
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  WriteDiagnosticLine(title + ": " + text);
  toolkit.ShowErrorBox(title, text);
}

void ReportCurrentException(TToolkit* toolkit) noexcept {
  try {
    std::string message = "Unknown error";
    try {
      throw;
    } catch (const std::exception& error) {
      message = error.what();
    } catch (...) {
    }
    // The name the program was started by, as the framework titles its reports.
    const std::string title = ProgramName();
    if (toolkit != nullptr) {
      ReportError(*toolkit, title, message);
    } else {
      HeadlessToolkit headless;
      ReportError(headless, title, message);
    }
  } catch (...) {
    // The report itself failed (out of memory): nothing more can be said, and the caller
    // must go on.
  }
}

TOSError::TOSError(int code) : std::runtime_error(OSErrorText(code)), code_(code) {}

}  // namespace platform
