#pragma once
// A top-level form: its place and size in screen pixels, its visibility, and its close request.
// The native window comes from the toolkit and is made when it is first asked for.

#include <functional>
#include <memory>

#include "platform/Component.h"
#include "platform/Toolkit.h"

enum TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm : public TComponent {
 public:
  TForm(TComponent* owner, platform::TToolkit& toolkit) : TComponent(owner), toolkit_(toolkit) {}

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The form has no frame: its client area is the whole window.
  int ClientWidth() const { return width_; }
  int ClientHeight() const { return height_; }
  void SetLeft(int left) { SetBounds(left, top_, width_, height_); }
  void SetTop(int top) { SetBounds(left_, top, width_, height_); }
  void SetWidth(int width) { SetBounds(left_, top_, width, height_); }
  void SetHeight(int height) { SetBounds(left_, top_, width_, height); }
  void SetBounds(int left, int top, int width, int height);

  bool Visible() const { return visible_; }
  // Visible and in front.
  void Show();
  void Hide();

  // The close request: OnClose runs, then the form is hidden (with the action left at caHide).
  void Close();
  void SetOnClose(std::function<void(TObject* Sender, TCloseAction& Action)> handler) {
    onClose_ = std::move(handler);
  }

  // Presses and releases over the form's window. An error that escapes a handler goes to the
  // error report, as a timer tick's does, and never unwinds into the window system's dispatch:
  // the loop, and a transfer or installer wait that it serves, go on.
  using TMouseHandler = std::function<void(platform::TMouseButton button, int x, int y)>;
  void SetOnMouseDown(TMouseHandler handler);
  void SetOnMouseUp(TMouseHandler handler);

  platform::TNativeWindow& Window();
  bool HasWindow() const { return window_ != nullptr; }
  platform::TToolkit& Toolkit() const { return toolkit_; }

 private:
  platform::TToolkit& toolkit_;
  std::unique_ptr<platform::TNativeWindow> window_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = false;
  std::function<void(TObject*, TCloseAction&)> onClose_;
};
