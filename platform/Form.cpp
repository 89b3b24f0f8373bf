/*
 * Keeps a form's bounds and visibility and forwards changes to a native window that Window()
 * creates on first need. Showing the form or setting a mouse handler is enough to create it.
 */
#include "platform/Form.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

void TForm::SetBounds(int left, int top, int width, int height) {
  // Only a real change goes to the window system: progress reports set the same place after
  // every read.
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // Without a window the bounds are only stored; Window() applies them when it creates one.
  if (window_) window_->Place(left_, top_, width_, height_);
}

void TForm::Show() {
  if (visible_) return;
  visible_ = true;
  Window().SetVisible(true);
}

void TForm::Hide() {
  if (!visible_) return;
  visible_ = false;
  Window().SetVisible(false);
}

void TForm::Close() {
  // With no handler the form hides; a handler that sets caNone keeps it as it is.
  TCloseAction action = caHide;
  if (onClose_) onClose_(this, action);
  if (action != caNone) Hide();
}

namespace {

TForm::TMouseHandler Reported(TForm::TMouseHandler handler, platform::TToolkit& toolkit) {
  // The toolkit is captured by reference, so it must outlive the returned handler.
  return [handler = std::move(handler), &toolkit](platform::TMouseButton button, int x, int y) {
    try {
      // An empty handler is allowed: the click is then ignored.
      if (handler) handler(button, x, y);
    } catch (...) {
      platform::ReportCurrentException(&toolkit);
    }
  };
}

}  // namespace

void TForm::SetOnMouseDown(TMouseHandler handler) {
  Window().onMouseDown = Reported(std::move(handler), toolkit_);
}

void TForm::SetOnMouseUp(TMouseHandler handler) {
  Window().onMouseUp = Reported(std::move(handler), toolkit_);
}

platform::TNativeWindow& TForm::Window() {
  if (!window_) {
    window_ = toolkit_.CreateSplashWindow();
    window_->Place(left_, top_, width_, height_);
  }
  return *window_;
}
