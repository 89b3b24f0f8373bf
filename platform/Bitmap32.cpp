/*
 * Resizes a surface and rewrites its pixels word by word, for masks and for restoring valid
 * premultiplied colours. The two mask functions resize dst before they take its pointer, since
 * SetSize may reallocate the words. IntensityToAlpha can leave colours above the new alpha, which
 * a ClampToAlpha pass lowers.
 */
#include "platform/Bitmap32.h"

#include <algorithm>

#include "platform/NoToolkit.h"  // last: it checks every include above

void TBitmap32::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  // Both factors are widened before multiplying, so the product is not computed in int.
  words_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
}

namespace platform {

void AlphaToGrey(TBitmap32& dst, const TBitmap32& src) {
  dst.SetSize(src.Width(), src.Height());
  const size_t count = static_cast<size_t>(src.Width()) * static_cast<size_t>(src.Height());
  const uint32_t* in = src.Bits();
  uint32_t* out = dst.Bits();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t alpha = in[i] >> 24;
    // The multiplication copies alpha into the three colour bytes: 0x80 gives 0x808080, so the
    // word is 0xFF808080.
    out[i] = 0xFF000000u | alpha * 0x010101u;
  }
}

void IntensityToAlpha(TBitmap32& dst, const TBitmap32& src) {
  dst.SetSize(src.Width(), src.Height());
  const size_t count = static_cast<size_t>(src.Width()) * static_cast<size_t>(src.Height());
  const uint32_t* in = src.Bits();
  uint32_t* out = dst.Bits();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t r = in[i] >> 16 & 0xFF;
    const uint32_t g = in[i] >> 8 & 0xFF;
    const uint32_t b = in[i] & 0xFF;
    // BT.601 luma weights scaled to sum to 256, so grey v gives (256 * v) / 256 = v exactly.
    const uint32_t intensity = (r * 77 + g * 150 + b * 29) >> 8;
    out[i] = (out[i] & 0x00FFFFFFu) | intensity << 24;
  }
}

// Example: 0x10204008 becomes 0x10101008; red and green drop to the alpha 0x10, blue is already
// below it.
void ClampToAlpha(TBitmap32& bitmap) {
  uint32_t* word = bitmap.Bits();
  for (const uint32_t* end = word + static_cast<size_t>(bitmap.Width()) * bitmap.Height();
       word != end; ++word) {
    const uint32_t a = *word >> 24;
    const uint32_t r = std::min((*word >> 16) & 0xff, a);
    const uint32_t g = std::min((*word >> 8) & 0xff, a);
    const uint32_t b = std::min(*word & 0xff, a);
    *word = a << 24 | r << 16 | g << 8 | b;
  }
}

}  // namespace platform
