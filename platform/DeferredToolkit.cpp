/*
 * Records what is asked of a window and replays it on a real one made at the first showing.
 * DeferredWindow::SetVisible calls Make, which gets the toolkit through DeferredToolkit::Real,
 * creates the native window and hands it the stored state; later calls go straight through. The
 * windows keep a reference to their DeferredToolkit, so it must outlive them.
 */
#include "platform/DeferredToolkit.h"

#include <utility>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

class DeferredToolkit;

// A window whose native side is made at its first showing.
class DeferredWindow : public TNativeWindow {
 public:
  explicit DeferredWindow(DeferredToolkit& toolkit) : toolkit_(toolkit) {}

  void Place(int left, int top, int width, int height) override {
    left_ = left, top_ = top, width_ = width, height_ = height;
    if (native_) native_->Place(left, top, width, height);
  }

  void SetVisible(bool visible) override {
    visible_ = visible;
    if (visible && !native_) Make();
    if (native_) native_->SetVisible(visible);
  }

  bool MakeLayered() override {
    layered_ = true;
    // Without a native window the answer is provisional: Make asks again and pushes the picture
    // only if the real window agrees.
    return native_ ? native_->MakeLayered() : true;
  }

  void PushLayered(const TBitmap32& picture, std::uint8_t constantAlpha) override {
    if (native_) return native_->PushLayered(picture, constantAlpha);
    // Copied, because the caller's picture may have changed or gone by the time Make pushes it.
    picture_.Assign(picture);
    alpha_ = constantAlpha;
    pushed_ = true;
  }

 private:
  void Make();

  DeferredToolkit& toolkit_;
  std::unique_ptr<TNativeWindow> native_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = false;
  bool layered_ = false;
  bool pushed_ = false;
  TBitmap32 picture_;
  std::uint8_t alpha_ = 255;
};

class DeferredToolkit : public TToolkit {
 public:
  DeferredToolkit(std::function<std::unique_ptr<TToolkit>()> load,
                  std::function<std::optional<TScreenSize>()> screen)
      : load_(std::move(load)), screen_(std::move(screen)) {}

  // Pictures go somewhere only once the real toolkit is in use; until then none is composed.
  bool Windowed() const override { return real_ && real_->Windowed(); }
  // Unlike Windowed, this loads the real toolkit in order to ask it.
  bool CanShow() const override { return Real() != nullptr && Real()->CanShow(); }

  std::unique_ptr<TNativeWindow> CreateSplashWindow() override {
    return std::make_unique<DeferredWindow>(*this);
  }

  TScreenSize Screen() const override {
    if (!screenSize_) {
      // screen_ is asked only while no real toolkit exists; without an answer from it, Real() is
      // used. The result is kept, even the default TScreenSize of a failed load.
      screenSize_ = real_ ? std::nullopt : screen_();
      if (!screenSize_) screenSize_ = Real() ? Real()->Screen() : TScreenSize{};
    }
    return *screenSize_;
  }

  void ShowErrorBox(const std::string& title, const std::string& message) override {
    if (Real()) Real()->ShowErrorBox(title, message);
  }

  // The real toolkit, made at the first call; null when none can be made.
  TToolkit* Real() const {
    if (!tried_) {
      // Set before the call, so a load that fails or throws is not tried again.
      tried_ = true;
      real_ = load_();
    }
    return real_.get();
  }

 private:
  std::function<std::unique_ptr<TToolkit>()> load_;
  std::function<std::optional<TScreenSize>()> screen_;
  mutable std::unique_ptr<TToolkit> real_;
  mutable bool tried_ = false;
  mutable std::optional<TScreenSize> screenSize_;
};

void DeferredWindow::Make() {
  TToolkit* real = toolkit_.Real();
  if (real == nullptr) return;  // no window system after all: the state stays state
  native_ = real->CreateSplashWindow();
  // The handler is looked up at each event, so one set or replaced after Make still takes effect.
  native_->onMouseDown = [this](TMouseButton button, int x, int y) {
    if (onMouseDown) onMouseDown(button, x, y);
  };
  native_->onMouseUp = [this](TMouseButton button, int x, int y) {
    if (onMouseUp) onMouseUp(button, x, y);
  };
  // SetVisible shows the window only after Make returns, so place and picture are already there
  // when it appears.
  native_->Place(left_, top_, width_, height_);
  if (layered_ && native_->MakeLayered() && pushed_) native_->PushLayered(picture_, alpha_);
}

}  // namespace

std::unique_ptr<TToolkit> CreateDeferredToolkit(
    std::function<std::unique_ptr<TToolkit>()> load,
    std::function<std::optional<TScreenSize>()> screen) {
  return std::make_unique<DeferredToolkit>(std::move(load), std::move(screen));
}

}  // namespace platform
