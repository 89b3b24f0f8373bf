// Glyphs with GDI; TextRenderer.cpp turns a line's raster into pixels.
//
// The line is drawn white on black, anti-aliased, at four times the size into a 32-bit DIB
// section; the brightness of each sample is its coverage. The font is the system's match for the
// surface's font name (under Wine, the font replacements of the prefix decide).

#include "platform/TextRenderer.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/TextCoverage.h"
#include "platform/win32/Win32Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

using platform::text::Describe;
using platform::text::kScale;

namespace {

// Latin-1 bytes are their own code points.
std::wstring FromLatin1(std::string_view text) {
  std::wstring wide(text.size(), L'\0');
  std::transform(text.begin(), text.end(), wide.begin(),
                 [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
  return wide;
}

}  // namespace

struct TextRenderer::Impl {
  HDC dc = nullptr;
  HGDIOBJ initialFont = nullptr;
  HGDIOBJ initialBitmap = nullptr;
  HFONT font = nullptr;
  TFontSettings current;  // what `font` and `metrics` were made for
  TEXTMETRICW metrics{};

  // The canvas: a top-down 32-bit DIB section, grown as lines need and reused.
  HBITMAP canvas = nullptr;
  std::uint32_t* canvasBits = nullptr;
  int canvasWidth = 0;
  int canvasHeight = 0;

  std::vector<std::uint8_t> raster;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (dc != nullptr) {
      SelectObject(dc, initialFont);
      SelectObject(dc, initialBitmap);
      DeleteDC(dc);
    }
    if (font != nullptr) DeleteObject(font);
    if (canvas != nullptr) DeleteObject(canvas);
  }

  void Use(const TFontSettings& settings) {
    if (font != nullptr && settings == current) return;
    platform::text::CheckSize(settings);
    // Points at 96 dpi, four times over; a negative height asks for the em size, as FreeType's
    // character size does.
    const int height = -MulDiv(settings.size, 96 * kScale, 72);
    std::wstring name = platform::win32::Wide(settings.name);
    name.resize(std::min<std::size_t>(name.size(), LF_FACESIZE - 1));
    HFONT made = CreateFontW(height, 0, 0, 0, settings.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                             FALSE, DEFAULT_CHARSET, OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS,
                             ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, name.c_str());
    if (made == nullptr)
      throw std::runtime_error("No installed font matches " + Describe(settings));
    SelectObject(dc, made);
    if (font != nullptr) DeleteObject(font);
    font = made;
    if (!GetTextMetricsW(dc, &metrics)) {
      SelectObject(dc, initialFont);
      DeleteObject(font);
      font = nullptr;
      throw std::runtime_error("Cannot measure font " + Describe(settings));
    }
    current = settings;
  }

  // A canvas of at least this size, cleared to black.
  void Clear(int width, int height) {
    if (width > canvasWidth || height > canvasHeight) {
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof info.bmiHeader;
      info.bmiHeader.biWidth = std::max(width, canvasWidth);
      info.bmiHeader.biHeight = -std::max(height, canvasHeight);  // top-down
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = BI_RGB;
      void* bits = nullptr;
      HBITMAP made = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
      if (made == nullptr) throw std::bad_alloc();
      SelectObject(dc, made);
      if (canvas != nullptr) DeleteObject(canvas);
      canvas = made;
      canvasBits = static_cast<std::uint32_t*>(bits);
      canvasWidth = static_cast<int>(info.bmiHeader.biWidth);
      canvasHeight = static_cast<int>(-info.bmiHeader.biHeight);
    }
    GdiFlush();  // nothing of GDI's may still be on its way to the bits
    std::memset(canvasBits, 0,
                static_cast<std::size_t>(canvasWidth) * static_cast<std::size_t>(canvasHeight) * 4);
  }

  // The coverage of the canvas sample at (column, row): its brightness.
  std::uint8_t Coverage(int column, int row) const {
    const std::uint32_t sample =
        canvasBits[static_cast<std::size_t>(row) * static_cast<std::size_t>(canvasWidth) +
                   static_cast<std::size_t>(column)];
    return static_cast<std::uint8_t>(
        ((sample >> 16 & 0xFF) + (sample >> 8 & 0xFF) + (sample & 0xFF) + 1) / 3);
  }
};

TextRenderer::TextRenderer() : impl_(std::make_unique<Impl>()) {
  impl_->dc = CreateCompatibleDC(nullptr);
  if (impl_->dc == nullptr) throw std::runtime_error("Cannot create a GDI device context");
  impl_->initialFont = GetCurrentObject(impl_->dc, OBJ_FONT);
  impl_->initialBitmap = GetCurrentObject(impl_->dc, OBJ_BITMAP);
  SetBkMode(impl_->dc, TRANSPARENT);
  SetTextColor(impl_->dc, RGB(255, 255, 255));
  SetTextAlign(impl_->dc, TA_TOP | TA_LEFT | TA_NOUPDATECP);
}

TextRenderer::~TextRenderer() = default;

int TextRenderer::TextWidth(const TBitmap32& surface, std::string_view text) {
  impl_->Use(surface.Font());
  if (text.empty()) return 0;
  const std::wstring wide = FromLatin1(text);
  SIZE extent{};
  if (!GetTextExtentPoint32W(impl_->dc, wide.c_str(), static_cast<int>(wide.size()), &extent)) {
    return 0;
  }
  return (extent.cx + kScale - 1) / kScale;
}

void TextRenderer::RenderText(TBitmap32& surface, int x, int y, std::string_view text,
                              uint32_t colour) {
  if (surface.Empty() || text.empty()) return;
  Impl& d = *impl_;
  d.Use(surface.Font());
  const std::wstring wide = FromLatin1(text);
  SIZE extent{};
  if (!GetTextExtentPoint32W(d.dc, wide.c_str(), static_cast<int>(wide.size()), &extent)) return;

  // The cell with room around it for what reaches beyond: overhangs, and left bearings below 0.
  const int margin = std::max<int>(d.metrics.tmHeight / 2, kScale);
  const int width = extent.cx + 2 * margin;
  const int height = d.metrics.tmHeight + 2 * margin;
  d.Clear(width, height);
  TextOutW(d.dc, margin, margin, wide.c_str(), static_cast<int>(wide.size()));
  GdiFlush();

  // Ink bounds in raster pixels from the cell's corner.
  int left = width, top = height, right = 0, bottom = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      if (d.Coverage(column, row) == 0) continue;
      left = std::min(left, column);
      right = std::max(right, column + 1);
      top = std::min(top, row);
      bottom = std::max(bottom, row + 1);
    }
  }
  if (left >= right) return;  // nothing inked (spaces only)
  const platform::text::InkArea area = platform::text::ClipInk(
      surface, x, y, left - margin, top - margin, right - margin, bottom - margin);
  if (area.Empty()) return;

  // The raster behind the area, from the canvas.
  d.raster.assign(static_cast<std::size_t>(area.rasterWidth * area.rasterHeight), 0);
  for (long long row = 0; row < area.rasterHeight; ++row) {
    const long long canvasRow = area.originY + row + margin;
    if (canvasRow < top || canvasRow >= bottom) continue;
    for (long long column = 0; column < area.rasterWidth; ++column) {
      const long long canvasColumn = area.originX + column + margin;
      if (canvasColumn < left || canvasColumn >= right) continue;
      d.raster[static_cast<std::size_t>(row * area.rasterWidth + column)] =
          d.Coverage(static_cast<int>(canvasColumn), static_cast<int>(canvasRow));
    }
  }
  platform::text::BlendCoverage(surface, area, d.raster.data(), colour);
}
