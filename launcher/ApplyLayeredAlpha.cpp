#include "launcher/ApplyLayeredAlpha.h"

#include <algorithm>
#include <cstring>

void ApplyLayeredAlpha(TForm& form, const TBitmap32& bitmap, std::uint8_t constantAlpha) {
  platform::TNativeWindow& window = form.Window();
  if (!window.MakeLayered()) return;  // the window keeps its previous picture

  if (bitmap.Width() == form.ClientWidth() && bitmap.Height() == form.ClientHeight()) {
    window.PushLayered(bitmap, constantAlpha);
    return;
  }
  // The picture is cut or padded (transparent) to the client area, from the top-left corner.
  TBitmap32 frame;
  frame.SetSize(form.ClientWidth(), form.ClientHeight());
  const int columns = std::min(bitmap.Width(), frame.Width());
  for (int y = 0; y < std::min(bitmap.Height(), frame.Height()); ++y) {
    std::memcpy(frame.Bits() + static_cast<std::size_t>(y) * frame.Width(),
                bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.Width(),
                static_cast<std::size_t>(columns) * sizeof(std::uint32_t));
  }
  window.PushLayered(frame, constantAlpha);
}
