// Text on surfaces, the part every system shares: a line's coverage raster at four times the size
// becomes pixels here. The glyphs are the system's (posix/TextRendererPosix.cpp with FreeType and
// fontconfig, win32/TextRendererWin32.cpp with GDI).

#include "platform/TextRenderer.h"

#include <algorithm>
#include <stdexcept>

#include "platform/TextCoverage.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform::text {
namespace {

// Channel c moved toward t by coverage / 255, rounded: 0 keeps c, 255 gives t.
uint32_t Mix(uint32_t c, uint32_t t, uint32_t coverage) {
  return (c * (255 - coverage) + t * coverage + 127) / 255;
}

}  // namespace

std::string Describe(const TFontSettings& font) {
  return "\"" + font.name + "\" " + std::to_string(font.size) + " pt" + (font.bold ? " bold" : "");
}

void CheckSize(const TFontSettings& font) {
  if (font.size < 1 || font.size > kMaxPoints) {
    throw std::runtime_error("Font size out of range: " + Describe(font));
  }
}

InkArea ClipInk(const TBitmap32& surface, int x, int y, long long inkLeft, long long inkTop,
                long long inkRight, long long inkBottom) {
  InkArea area;
  // Clip to the surface: [x0, x1) x [y0, y1) are the pixels that can change.
  area.x0 = std::max<long long>(0, x + (inkLeft >> 2));
  area.x1 = std::min<long long>(surface.Width(), x + ((inkRight - 1) >> 2) + 1);
  area.y0 = std::max<long long>(0, y + (inkTop >> 2));
  area.y1 = std::min<long long>(surface.Height(), y + ((inkBottom - 1) >> 2) + 1);
  if (area.Empty()) return area;
  area.originX = (area.x0 - x) * kScale;
  area.originY = (area.y0 - y) * kScale;
  area.rasterWidth = (area.x1 - area.x0) * kScale;
  area.rasterHeight = (area.y1 - area.y0) * kScale;
  return area;
}

void BlendCoverage(TBitmap32& surface, const InkArea& area, const std::uint8_t* raster,
                   std::uint32_t colour) {
  const uint32_t textRed = colour >> 16 & 0xFF;
  const uint32_t textGreen = colour >> 8 & 0xFF;
  const uint32_t textBlue = colour & 0xFF;
  uint32_t* bits = surface.Bits();
  for (long long py = area.y0; py < area.y1; ++py) {
    const uint8_t* block = raster + (py - area.y0) * kScale * area.rasterWidth;
    uint32_t* pixel = bits + py * surface.Width() + area.x0;
    for (long long px = area.x0; px < area.x1; ++px, block += kScale, ++pixel) {
      uint32_t sum = 0;
      for (int row = 0; row < kScale; ++row) {
        for (int column = 0; column < kScale; ++column)
          sum += block[row * area.rasterWidth + column];
      }
      const uint32_t coverage = (sum + kScale * kScale / 2) / (kScale * kScale);  // 0..255
      if (coverage == 0) continue;
      const uint32_t word = *pixel;
      *pixel = (word & 0xFF000000u) | Mix(word >> 16 & 0xFF, textRed, coverage) << 16 |
               Mix(word >> 8 & 0xFF, textGreen, coverage) << 8 |
               Mix(word & 0xFF, textBlue, coverage);
    }
  }
}

}  // namespace platform::text
