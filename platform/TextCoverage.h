#pragma once
// What every system's text drawing (posix/TextRendererPosix.cpp, win32/TextRendererWin32.cpp)
// shares with TextRenderer.cpp: the font size limit, the error texts, and the step from a line's
// coverage raster at four times the size to the surface's pixels, so that the same raster draws
// the same pixels on every system.

#include <cstdint>
#include <string>

#include "platform/Bitmap32.h"

namespace platform::text {

inline constexpr int kScale = 4;  // supersampling in each direction
inline constexpr int kMaxPoints = 1000;

// "\"Verdana\" 10 pt bold", for error texts.
std::string Describe(const TFontSettings& font);

// Throws std::runtime_error when the font's size is out of range (1 to kMaxPoints points).
void CheckSize(const TFontSettings& font);

// The pixels a line can change, and the raster behind them. Raster pixels are counted from the
// top-left corner of the line's text cell; raster column r falls in pixel column x + floor(r / 4),
// likewise for rows.
struct InkArea {
  long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the surface's pixels [x0, x1) x [y0, y1)
  long long originX = 0, originY = 0;        // where the raster's first sample lies
  long long rasterWidth = 0, rasterHeight = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// The area of a line whose cell has its corner at pixel (x, y) and whose ink covers the raster
// pixels [inkLeft, inkRight) x [inkTop, inkBottom), clipped to the surface.
InkArea ClipInk(const TBitmap32& surface, int x, int y, long long inkLeft, long long inkTop,
                long long inkRight, long long inkBottom);

// Every 4 x 4 block of `raster` (area.rasterWidth x area.rasterHeight coverage values, row after
// row) becomes one coverage value 0..255; the pixel's colour channels move toward the red, green
// and blue of `colour` by coverage / 255, its alpha stays.
void BlendCoverage(TBitmap32& surface, const InkArea& area, const std::uint8_t* raster,
                   std::uint32_t colour);

}  // namespace platform::text
