#pragma once
// The splash's drawing surface: 32-bit ARGB words, colour channels premultiplied by alpha.
//
//   bits 24..31 alpha, 16..23 red, 8..15 green, 0..7 blue; rows top to bottom, no padding
//
// This is cairo's CAIRO_FORMAT_ARGB32 with a stride of width * 4, so a surface can be
// handed to cairo without conversion.

#include <cstdint>
#include <string>
#include <vector>

// The font that text drawn on a surface uses. It travels with the surface.
struct TFontSettings {
  std::string name = "Sans";
  int size = 10;  // points, at 96 dpi
  bool bold = false;

  bool operator==(const TFontSettings&) const = default;
};

class TBitmap32 {
 public:
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Keeps the pixels when the size is unchanged; otherwise every pixel becomes 0 (transparent).
  // Negative sizes count as 0.
  void SetSize(int width, int height);

  // Reads outside the surface give 0; writes outside it are ignored.
  uint32_t Pixel(int x, int y) const { return Inside(x, y) ? words_[Index(x, y)] : 0; }
  void SetPixel(int x, int y, uint32_t word) {
    if (Inside(x, y)) words_[Index(x, y)] = word;
  }

  // Width() * Height() words, row after row.
  uint32_t* Bits() { return words_.data(); }
  const uint32_t* Bits() const { return words_.data(); }

  TFontSettings& Font() { return font_; }
  const TFontSettings& Font() const { return font_; }

  // Copies size, pixels and settings (the font included).
  void Assign(const TBitmap32& source) { *this = source; }

 private:
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  size_t Index(int x, int y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> words_;
  TFontSettings font_;
};

namespace platform {

// A word from its channels (already premultiplied when alpha is below 255).
constexpr uint32_t Color32(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255) {
  return uint32_t{alpha} << 24 | uint32_t{red} << 16 | uint32_t{green} << 8 | blue;
}

// dst takes src's size; every pixel becomes opaque grey at the level of src's alpha there.
void AlphaToGrey(TBitmap32& dst, const TBitmap32& src);

// dst takes src's size (its pixels stay when the size is already equal); each pixel's alpha
// becomes the intensity of src's pixel, its colour channels are kept. A grey level v gives
// exactly v, so a mask made by AlphaToGrey restores the alpha it was made from.
void IntensityToAlpha(TBitmap32& dst, const TBitmap32& src);

// Makes every word valid premultiplied ARGB: no colour channel above the word's alpha.
void ClampToAlpha(TBitmap32& bitmap);

}  // namespace platform
