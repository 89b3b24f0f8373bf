#pragma once
// Anti-aliased text on premultiplied surfaces: FreeType and fontconfig on POSIX systems
// (posix/TextRendererPosix.cpp), GDI on Windows (win32/TextRendererWin32.cpp).
//
// Text is drawn in the surface's font. Glyphs are rasterised at four times the size (unhinted
// with FreeType; GDI hints at that size) and every 4 x 4 block of that raster becomes one
// coverage value 0..255; a pixel's colour channels move toward the text colour by coverage / 255
// and its alpha is left alone.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/Bitmap32.h"

class TextRenderer {
 public:
  // Throws std::runtime_error when the system's text library cannot be initialised.
  TextRenderer();
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // Draws one line of text with the top-left corner of its text cell at (x, y); the baseline
  // lies one ascender below y. `text` is Latin-1, one byte per character. Only the red, green
  // and blue of `colour` are used. Clipped at the surface's edges; an empty surface is left
  // alone. Throws std::runtime_error when no font matches the surface's font settings.
  void RenderText(TBitmap32& surface, int x, int y, std::string_view text, uint32_t colour);

  // Width in pixels of `text` in the surface's font (the sum of the advances, rounded up).
  int TextWidth(const TBitmap32& surface, std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
