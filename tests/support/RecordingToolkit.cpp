/*
 * Gives tests a window whose calls land in a WindowRecord that the toolkit shares, so a test can
 * steer the window through the record and still read it after the code under test has destroyed
 * the window.
 */
#include "tests/support/RecordingToolkit.h"

#include <cerrno>

namespace testsupport {
namespace {

class RecordingWindow : public platform::TNativeWindow {
 public:
  explicit RecordingWindow(std::shared_ptr<WindowRecord> record) : record_(std::move(record)) {
    record_->window = this;
  }
  // The record can outlive the window, so its pointer back must not be left dangling.
  ~RecordingWindow() override { record_->window = nullptr; }

  void Place(int left, int top, int width, int height) override {
    record_->left = left;
    record_->top = top;
    record_->width = width;
    record_->height = height;
  }
  void SetVisible(bool visible) override {
    record_->visible = visible;
    record_->everVisible = record_->everVisible || visible;
  }
  bool MakeLayered() override { return record_->layered; }
  void PushLayered(const TBitmap32& picture, std::uint8_t alpha) override {
    // A refused push uses up one count and records nothing: with failingPushes at 2, the third
    // push is the first one kept.
    if (record_->failingPushes > 0) {
      --record_->failingPushes;
      throw platform::TOSError(EIO);
    }
    record_->pushes.push_back({picture, alpha, record_->left, record_->top, record_->width,
                               record_->height, record_->visible,
                               std::chrono::steady_clock::now()});
  }

 private:
  std::shared_ptr<WindowRecord> record_;
};

}  // namespace

std::unique_ptr<platform::TNativeWindow> RecordingToolkit::CreateSplashWindow() {
  records_.push_back(std::make_shared<WindowRecord>());
  return std::make_unique<RecordingWindow>(records_.back());
}

}  // namespace testsupport
