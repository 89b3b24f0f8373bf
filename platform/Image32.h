#pragma once
// An image control that fills its form: it holds the working picture and takes the mouse.

#include <functional>

#include "platform/Bitmap32.h"
#include "platform/Component.h"
#include "platform/Toolkit.h"

enum TShiftStateFlag {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32
};
using TShiftState = unsigned;
using TMouseButton = platform::TMouseButton;
class TCustomLayer;  // the picture has no layers; the mouse events pass null

using TImgMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift,
                                          int X, int Y, TCustomLayer* Layer)>;

class TImage32 : public TComponent {
 public:
  using TComponent::TComponent;

  TBitmap32& Bitmap() { return bitmap_; }
  // While the update count is raised the control neither repaints nor signals a change.
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate() { --updateCount_; }

  TImgMouseEvent OnMouseDown;
  TImgMouseEvent OnMouseUp;

 private:
  TBitmap32 bitmap_;
  int updateCount_ = 0;
};
