// Glyphs with FreeType, fonts found with fontconfig; TextRenderer.cpp turns a line's raster into
// pixels.

#include "platform/TextRenderer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/TextCoverage.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

using platform::text::Describe;
using platform::text::kScale;

namespace {

constexpr FT_UInt kRasterDpi = 96 * kScale;  // the surface's 96 dpi, four times over

// One rendered glyph of the current face and size, in raster pixels.
struct Glyph {
  bool loaded = false;
  int left = 0;  // from the pen to the first column
  int top = 0;   // from the first row down to the baseline
  int width = 0;
  int rows = 0;
  FT_Pos advance = 0;  // 26.6 fixed point
  std::vector<uint8_t> coverage;
};

// A glyph placed on the line; x and y in raster pixels from the text cell's top-left corner.
struct Placed {
  const Glyph* glyph;
  long long x;
  long long y;
};

using PatternPtr = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

}  // namespace

struct TextRenderer::Impl {
  FT_Library library = nullptr;
  FcConfig* config = nullptr;
  FT_Face face = nullptr;
  TFontSettings current;  // what `face`, `ascender` and `glyphs` were made for
  int ascender = 0;       // raster rows from the cell's top down to the baseline
  std::array<Glyph, 256> glyphs;

  // Reused from call to call, so that a redraw allocates nothing once warmed up.
  std::vector<Placed> line;
  std::vector<uint8_t> raster;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
    if (config) FcConfigDestroy(config);
  }

  void Use(const TFontSettings& font) {
    if (face && font == current) return;
    platform::text::CheckSize(font);
    if (!face || font.name != current.name || font.bold != current.bold) OpenFace(font);
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6{font.size} * 64, kRasterDpi, kRasterDpi) != 0) {
      FT_Done_Face(face);
      face = nullptr;
      throw std::runtime_error("Cannot scale font " + Describe(font));
    }
    current = font;
    const FT_Pos scaled = FT_MulFix(face->ascender, face->size->metrics.y_scale);
    ascender = static_cast<int>((scaled + 32) >> 6);
    for (Glyph& glyph : glyphs)
      glyph.loaded = false;
  }

  void OpenFace(const TFontSettings& font) {
    if (face) FT_Done_Face(face);
    face = nullptr;

    PatternPtr pattern(FcPatternCreate(), &FcPatternDestroy);
    if (!pattern) throw std::bad_alloc();
    FcPatternAddString(pattern.get(), FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(font.name.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, font.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);  // glyphs are drawn at 4x the size
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());

    // The best match stands in for a family that is not installed ("Verdana" -> DejaVu Sans).
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(config, pattern.get(), &result), &FcPatternDestroy);
    FcChar8* file = nullptr;
    int index = 0;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
      throw std::runtime_error("No installed font matches " + Describe(font));
    }
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);

    const std::string path = reinterpret_cast<const char*>(file);
    if (FT_New_Face(library, path.c_str(), index, &face) != 0) {
      face = nullptr;
      throw std::runtime_error("Cannot load font file \"" + path + "\" for " + Describe(font));
    }
  }

  const Glyph& GlyphOf(unsigned char character) {
    Glyph& glyph = glyphs[character];
    if (glyph.loaded) return glyph;
    glyph = Glyph{};
    glyph.loaded = true;
    // A Latin-1 byte is its own Unicode code point. A glyph that fails to load draws nothing.
    const FT_UInt index = FT_Get_Char_Index(face, character);
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) != 0) return glyph;
    const FT_GlyphSlot slot = face->glyph;
    glyph.advance = slot->advance.x;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.pitch < 0) return glyph;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.rows = static_cast<int>(bitmap.rows);
    glyph.coverage.resize(size_t{bitmap.width} * bitmap.rows);
    for (int row = 0; row < glyph.rows; ++row) {
      std::copy_n(bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch, glyph.width,
                  glyph.coverage.begin() + static_cast<ptrdiff_t>(row) * glyph.width);
    }
    return glyph;
  }

  // Places the inked glyphs of `text` in `line`; returns the pen's end (26.6 raster pixels).
  FT_Pos Layout(std::string_view text) {
    line.clear();
    FT_Pos pen = 0;
    for (const char character : text) {
      const Glyph& glyph = GlyphOf(static_cast<unsigned char>(character));
      if (glyph.width > 0 && glyph.rows > 0) {
        line.push_back({&glyph, ((pen + 32) >> 6) + glyph.left, ascender - glyph.top});
      }
      pen += glyph.advance;
    }
    return pen;
  }
};

TextRenderer::TextRenderer() : impl_(std::make_unique<Impl>()) {
  if (FT_Init_FreeType(&impl_->library) != 0) {
    impl_->library = nullptr;
    throw std::runtime_error("Cannot initialise FreeType");
  }
  impl_->config = FcInitLoadConfigAndFonts();
  if (!impl_->config) throw std::runtime_error("Cannot load the fontconfig configuration");
}

TextRenderer::~TextRenderer() = default;

int TextRenderer::TextWidth(const TBitmap32& surface, std::string_view text) {
  impl_->Use(surface.Font());
  const FT_Pos pen = impl_->Layout(text);
  constexpr FT_Pos kUnitsPerPixel = FT_Pos{64} * kScale;  // 26.6 units at 4x
  return static_cast<int>((pen + kUnitsPerPixel - 1) / kUnitsPerPixel);
}

void TextRenderer::RenderText(TBitmap32& surface, int x, int y, std::string_view text,
                              uint32_t colour) {
  if (surface.Empty() || text.empty()) return;
  Impl& d = *impl_;
  d.Use(surface.Font());
  d.Layout(text);
  if (d.line.empty()) return;

  // Ink bounds in raster pixels from the cell's corner.
  long long inkLeft = std::numeric_limits<long long>::max();
  long long inkTop = inkLeft;
  long long inkRight = std::numeric_limits<long long>::min();
  long long inkBottom = inkRight;
  for (const Placed& placed : d.line) {
    inkLeft = std::min(inkLeft, placed.x);
    inkTop = std::min(inkTop, placed.y);
    inkRight = std::max(inkRight, placed.x + placed.glyph->width);
    inkBottom = std::max(inkBottom, placed.y + placed.glyph->rows);
  }
  const platform::text::InkArea area =
      platform::text::ClipInk(surface, x, y, inkLeft, inkTop, inkRight, inkBottom);
  if (area.Empty()) return;

  // Only the raster behind the area is drawn.
  const long long rasterWidth = area.rasterWidth;
  const long long rasterHeight = area.rasterHeight;
  d.raster.assign(static_cast<size_t>(rasterWidth * rasterHeight), 0);
  for (const Placed& placed : d.line) {
    const Glyph& glyph = *placed.glyph;
    const long long from = std::max<long long>(0, area.originX - placed.x);
    const long long to = std::min<long long>(glyph.width, area.originX + rasterWidth - placed.x);
    for (long long row = 0; row < glyph.rows; ++row) {
      const long long rasterRow = placed.y + row - area.originY;
      if (rasterRow < 0 || rasterRow >= rasterHeight) continue;
      const uint8_t* in = glyph.coverage.data() + row * glyph.width;
      uint8_t* out = d.raster.data() + rasterRow * rasterWidth + placed.x - area.originX;
      // Where neighbouring glyphs overlap, the stronger coverage wins.
      for (long long column = from; column < to; ++column) {
        out[column] = std::max(out[column], in[column]);
      }
    }
  }
  platform::text::BlendCoverage(surface, area, d.raster.data(), colour);
}
