// The splash's pixel layer: surfaces, PNG loading, the alpha mask filters and text.

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Bitmap32.h"
#include "platform/Png.h"
#include "platform/TextRenderer.h"

namespace fs = std::filesystem;
using platform::Color32;

namespace {

// A fresh folder under the system's temporary folder, removed with everything in it.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "pixels-test-XXXXXX").string();
    // mkdtemp writes the generated name over the X characters in place, so path_ is taken from the
    // string only afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Sandbox() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Only builds the path and creates nothing. An empty name gives the folder itself with a
  // trailing slash, which the open-failure test uses.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Writes tightly packed rows (stride 0), so samples must hold width * height * channels bytes,
// with colour not multiplied by alpha. A failed ASSERT here leaves only this helper; the calling
// test runs on.
void WritePng(const std::string& path, int width, int height, png_uint_32 format,
              const std::vector<uint8_t>& samples) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, samples.data(), 0, nullptr))
      << image.message;
}

// A file that cannot be opened yields an empty vector, not an error.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Relies on the rows lying one after another without padding, so the pixel at (x, y) is word y *
// width + x. A surface without pixels gives an empty vector.
std::vector<uint32_t> Words(const TBitmap32& bitmap) {
  return {bitmap.Bits(), bitmap.Bits() + bitmap.Width() * bitmap.Height()};
}

uint32_t Alpha(uint32_t word) {
  return word >> 24;
}

// ---------------------------------------------------------------------------------------------
// PNG

struct PngCase {
  const char* name;
  png_uint_32 format;
  int width;  // two rows each
  // Channel bytes in the order the format names them, not premultiplied.
  std::vector<uint8_t> samples;
  // Surface words, 0xAARRGGBB with premultiplied colour, top row first.
  std::vector<uint32_t> expected;
  // The value both loaders must return. It tells whether the image carries transparency
  // information, which an opaque RGB file does not.
  bool hasAlpha;
};

TEST(PngLoad, RoundTripsEveryPixelFormat) {
  const std::vector<PngCase> cases = {
      {"RGBA",
       PNG_FORMAT_RGBA,
       3,
       {200, 100, 50, 255, 255, 255, 255, 0,   1, 1, 1, 1,  //
        100, 255, 0,  200, 255, 128, 64,  128, 0, 0, 0, 0},
       // (c * a + 255) / 256: opaque unchanged, a = 0 gives 0, 1 * 1 gives 1, 100 * 200 gives 79
       {0xFFC86432, 0x00000000, 0x01010101, 0xC84FC800, 0x80804020, 0x00000000},
       true},
      {"RGB",
       PNG_FORMAT_RGB,
       2,
       {10, 20, 30, 255, 0, 128, 0, 0, 0, 255, 255, 255},
       {0xFF0A141E, 0xFFFF0080, 0xFF000000, 0xFFFFFFFF},
       false},
      {"grey+alpha",
       PNG_FORMAT_GA,
       2,
       {200, 100, 0, 0, 255, 255, 90, 1},
       {0x644F4F4F, 0x00000000, 0xFFFFFFFF, 0x01010101},
       true},
  };
  Sandbox sandbox;
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = sandbox.File(std::string(c.name) + ".png");
    WritePng(path, c.width, 2, c.format, c.samples);

    TBitmap32 bitmap;
    // A wrong size and a font set beforehand show that loading replaces the dimensions and pixels
    // but keeps the font.
    bitmap.SetSize(7, 7);
    bitmap.Font() = {"Verdana", 10, true};
    EXPECT_EQ(platform::LoadPng(bitmap, path), c.hasAlpha);
    EXPECT_EQ(bitmap.Width(), c.width);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(Words(bitmap), c.expected);
    EXPECT_EQ(bitmap.Font(), (TFontSettings{"Verdana", 10, true}));

    TBitmap32 fromMemory;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_EQ(platform::LoadPngFromMemory(fromMemory, bytes), c.hasAlpha);
    EXPECT_EQ(Words(fromMemory), c.expected);
  }
}

// A PNG file put together chunk by chunk, so that it holds exactly the chunks a case needs and
// no encoder decides its colour handling. `rows` are the raw scanlines, without filter bytes.
std::vector<uint8_t> RawPng(
    int width, int height, uint8_t bitDepth, uint8_t colourType,
    const std::vector<std::vector<uint8_t>>& rows,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& extra) {
  // PNG stores its integers with the most significant byte first, whatever the machine's own
  // order.
  auto be32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const std::string& type, const std::vector<uint8_t>& data) {
    const auto length = be32(static_cast<uint32_t>(data.size()));
    file.insert(file.end(), length.begin(), length.end());
    // The checksum covers the type and the data but not the length, so these two are joined first
    // and the length is written separately.
    std::vector<uint8_t> body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    file.insert(file.end(), body.begin(), body.end());
    const auto crc =
        be32(static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    file.insert(file.end(), crc.begin(), crc.end());
  };
  std::vector<uint8_t> header = be32(static_cast<uint32_t>(width));
  const auto h = be32(static_cast<uint32_t>(height));
  header.insert(header.end(), h.begin(), h.end());
  // After the two sizes come depth and colour type, then compression, filter and interlace method,
  // all 0: 13 header bytes in total.
  header.insert(header.end(), {bitDepth, colourType, 0, 0, 0});
  chunk("IHDR", header);
  // Extra chunks go before the pixel data in the order given. gAMA, PLTE and tRNS have to precede
  // IDAT, and a caller must list PLTE before tRNS.
  for (const auto& [type, data] : extra)
    chunk(type, data);
  std::vector<uint8_t> scanlines;
  for (const auto& row : rows) {
    scanlines.push_back(0);  // filter type None
    scanlines.insert(scanlines.end(), row.begin(), row.end());
  }
  // compressBound gives the worst case; compress then stores the real size in packedSize. Without
  // the resize below, unused bytes would end up in the IDAT chunk.
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(scanlines.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  EXPECT_EQ(
      compress(packed.data(), &packedSize, scanlines.data(), static_cast<uLong>(scanlines.size())),
      Z_OK);
  packed.resize(packedSize);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return file;
}

// 16-bit samples as the file stores them, most significant byte first.
std::vector<uint8_t> Samples16(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> bytes;
  for (const uint16_t v : values)
    bytes.insert(bytes.end(), {uint8_t(v >> 8), uint8_t(v)});
  return bytes;
}

// A gAMA chunk must not change any value. In the palette case tRNS has two entries for three
// colours, so the third is opaque; the first, red 200 at alpha 128, gives (200 * 128 + 255) / 256
// = 100, which is 0x64.
TEST(PngLoad, TakesTheImagesOwnValuesWhateverItsDepthGammaOrPalette) {
  const std::vector<uint8_t> linearGamma = {0, 1, 0x86, 0xA0};  // gAMA 1.0 (100000)
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint32_t> expected;  // one row
    bool hasAlpha;
  } cases[] = {
      {"8-bit RGB with gAMA",
       RawPng(2, 1, 8, 2, {{200, 100, 50, 10, 20, 30}}, {{"gAMA", linearGamma}}),
       {0xFFC86432, 0xFF0A141E},
       false},
      // 16 bits become 8 by rounding, (v * 255 + 32767) / 65535: 0x00FF gives 1, 0x0080 gives 0;
      // then the colours are premultiplied as at 8 bits.
      {"16-bit RGBA",
       RawPng(3, 1, 16, 6,
              {Samples16({200 * 257, 100 * 257, 50 * 257, 65535,  //
                          0x00FF, 0x0080, 0x7FFF, 65535,          //
                          65535, 200 * 257, 0, 0x8000})},
              {{"gAMA", linearGamma}}),
       {0xFFC86432, 0xFF01007F, 0x80806400},
       true},
      {"palette with transparency",
       RawPng(3, 1, 8, 3, {{0, 1, 2}},
              {{"PLTE", {200, 100, 50, 10, 20, 30, 255, 255, 255}}, {"tRNS", {128, 255}}}),
       {0x80643219, 0xFF0A141E, 0xFFFFFFFF},
       true},
      {"grey", RawPng(2, 1, 8, 0, {{90, 255}}, {}), {0xFF5A5A5A, 0xFFFFFFFF}, false},
      {"16-bit grey with gAMA",
       RawPng(2, 1, 16, 0, {Samples16({90 * 257, 0x00FF})}, {{"gAMA", linearGamma}}),
       {0xFF5A5A5A, 0xFF010101},
       false},
  };
  Sandbox sandbox;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = sandbox.File("image.png");
    // The temporary stream is flushed and closed at the end of this statement, before LoadPng
    // opens the same path. Each case overwrites the previous file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.file.data()),
               static_cast<std::streamsize>(c.file.size()));
    TBitmap32 bitmap;
    EXPECT_EQ(platform::LoadPng(bitmap, path), c.hasAlpha);
    EXPECT_EQ(bitmap.Height(), 1);
    EXPECT_EQ(Words(bitmap), c.expected);
    TBitmap32 fromMemory;
    EXPECT_EQ(platform::LoadPngFromMemory(fromMemory, c.file), c.hasAlpha);
    EXPECT_EQ(Words(fromMemory), c.expected);
  }
}

TEST(PngLoad, EverySixteenBitSampleRoundsToTheNearestEightBitOne) {
  // A 256 x 256 grey image holding each 16-bit value once, row by row.
  std::vector<std::vector<uint8_t>> rows(256);
  // The pixel at (x, y) holds y * 256 + x, with y as the high byte, which the check below undoes
  // with v / 256 and v % 256.
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x)
      rows[y].insert(rows[y].end(), {uint8_t(y), uint8_t(x)});
  }
  TBitmap32 bitmap;
  platform::LoadPngFromMemory(bitmap, RawPng(256, 256, 16, 0, rows, {}));
  // Stops here if the size is wrong, as the loop below would otherwise read outside the surface.
  ASSERT_EQ(bitmap.Width(), 256);
  for (uint32_t v = 0; v < 65536; ++v) {
    // Adding half the divisor rounds to the nearest level: 128 gives 65407 / 65535 = 0, and 129
    // gives 65662 / 65535 = 1. The largest sum, 16744192, fits easily into 32 bits.
    const uint32_t level = (v * 255 + 32767) / 65535;
    // Multiplying by 0x010101 copies the level into red, green and blue; grey without transparency
    // loads with alpha 255.
    ASSERT_EQ(bitmap.Pixel(int(v % 256), int(v / 256)), 0xFF000000 | level * 0x010101) << v;
  }
}

TEST(PngLoad, OpenFailureNamesTheFullPathAndTheReason) {
  Sandbox sandbox;
  // The first path lies in folders that do not exist. The second is the sandbox folder itself,
  // which has to be reported as a directory and not as a broken image.
  const struct {
    std::string path;
    int error;
  } cases[] = {{sandbox.File("Icons/BG/UpdateBG.png"), ENOENT}, {sandbox.File(""), EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TBitmap32 bitmap;
    try {
      platform::LoadPng(bitmap, c.path);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), "Cannot open file \"" + c.path + "\". " + std::strerror(c.error));
    }
  }
}

TEST(PngLoad, InvalidImagesThrowAndLeaveTheSurfaceAlone) {
  Sandbox sandbox;
  // A complete image whose pixel data gets cut short below.
  std::vector<uint8_t> noise(64 * 64 * 4);
  // Scattered bytes hardly compress, so the file stays large and half of it still holds the whole
  // header. Decoding then fails only after the image size is known, when a loader might already
  // have resized the surface.
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  const std::string full = sandbox.File("full.png");
  WritePng(full, 64, 64, PNG_FORMAT_RGBA, noise);
  std::vector<uint8_t> truncated = ReadBytes(full);
  truncated.resize(truncated.size() / 2);

  // One pixel wider than the limit in a single row, at two bytes a pixel. The file itself is
  // valid, so only the size check can reject it.
  const std::string huge = sandbox.File("huge.png");
  WritePng(huge, platform::kMaxPngDimension + 1, 1, PNG_FORMAT_GA,
           std::vector<uint8_t>(2 * (platform::kMaxPngDimension + 1)));

  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}},
      {"truncated.png", truncated},
      {"empty.png", {}},
      {"huge.png", ReadBytes(huge)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = sandbox.File(c.name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()),
               static_cast<std::streamsize>(c.bytes.size()));

    TBitmap32 bitmap;
    bitmap.SetSize(1, 1);
    // A single known pixel shows whether a failed load has touched the surface. It is checked
    // after both loaders have failed, so it covers the two of them.
    bitmap.SetPixel(0, 0, 0x80402010);
    try {
      platform::LoadPng(bitmap, path);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // Here the message only has to contain the path; the rest of the wording may differ with the
      // kind of damage.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_THROW(platform::LoadPngFromMemory(bitmap, c.bytes), std::runtime_error);
    EXPECT_EQ(bitmap.Width(), 1);
    EXPECT_EQ(Words(bitmap), std::vector<uint32_t>{0x80402010});
  }
}

// ---------------------------------------------------------------------------------------------
// Surfaces and filters

TEST(Bitmap32, AssignCopiesSizePixelsAndFont) {
  TBitmap32 source;
  source.SetSize(3, 2);
  source.SetPixel(2, 1, 0x7F102030);
  source.Font() = {"Verdana", 10, true};
  TBitmap32 copy;
  // A different size to begin with proves that Assign takes over the dimensions instead of copying
  // into the old ones.
  copy.SetSize(5, 5);
  copy.Assign(source);
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.Height(), 2);
  EXPECT_EQ(Words(copy), Words(source));
  EXPECT_EQ(copy.Font(), source.Font());
}

// The round trip that carries transparency past text drawing: AlphaToGrey saves the alpha channel
// as grey levels, and IntensityToAlpha writes them back after drawing.
TEST(PixelFilters, GreyMaskRestoresEveryAlphaExactly) {
  TBitmap32 background;
  background.SetSize(256, 2);
  for (int a = 0; a < 256; ++a) {
    const auto alpha = static_cast<uint8_t>(a);
    // Column a has alpha a, so all 256 values occur. Halves and thirds keep each colour at or
    // below its alpha, as premultiplied words require.
    background.SetPixel(a, 0, Color32(alpha, static_cast<uint8_t>(a / 2), 0, alpha));
    background.SetPixel(a, 1, Color32(0, 0, static_cast<uint8_t>(a / 3), alpha));
  }

  // Starts at the wrong size, so AlphaToGrey itself has to fit the mask to its source.
  TBitmap32 mask;
  mask.SetSize(1, 1);
  platform::AlphaToGrey(mask, background);
  ASSERT_EQ(mask.Width(), 256);
  ASSERT_EQ(mask.Height(), 2);

  // What text drawing may do to the alpha channel: anything.
  TBitmap32 work;
  work.Assign(background);
  // The XOR flips four alpha bits and leaves the colour alone, so no pixel keeps its right alpha;
  // 0x00 becomes 0x5A, for example.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 256; ++x)
      work.SetPixel(x, y, work.Pixel(x, y) ^ 0x5A000000);
  }
  platform::IntensityToAlpha(work, mask);

  for (int y = 0; y < 2; ++y) {
    for (int a = 0; a < 256; ++a) {
      const auto level = static_cast<uint8_t>(a);
      // The mask must be opaque grey and still intact after IntensityToAlpha has read it.
      ASSERT_EQ(mask.Pixel(a, y), Color32(level, level, level, 255)) << a;
      ASSERT_EQ(work.Pixel(a, y), background.Pixel(a, y)) << a;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Text

constexpr uint32_t kTextColour = Color32(90, 90, 90);

// A premultiplied background whose pixel at (x, y) depends only on (x + dx, y + dy), so that
// a crop of a larger one equals a smaller one. Alpha runs through all values, 0 included.
TBitmap32 Background(int width, int height, int dx = 0, int dy = 0) {
  TBitmap32 bitmap;
  bitmap.SetSize(width, height);
  bitmap.Font() = {"Verdana", 10, true};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The offsets shift the pattern: pixel (0, 0) with offsets 40 and 30 gives (1480 + 3030) &
      // 0xFF = 158, the same as pixel (40, 30) without offsets.
      const uint32_t a = static_cast<uint32_t>((x + dx) * 37 + (y + dy) * 101) & 0xFF;
      // Premultiplies the base colour 220, 200, 180 with the rounding the PNG tests expect: at
      // alpha 158 red is (220 * 158 + 255) >> 8 = 136.
      bitmap.SetPixel(x, y,
                      a << 24 | ((220 * a + 255) >> 8) << 16 | ((200 * a + 255) >> 8) << 8 |
                          ((180 * a + 255) >> 8));
    }
  }
  return bitmap;
}

class TextRendering : public ::testing::Test {
 protected:
  // GoogleTest builds the fixture anew for each test, so renderer state carries over between
  // surfaces within one test but not from one test to the next.
  TextRenderer renderer;
};

TEST_F(TextRendering, ChangesOnlyColourInsideTheTextCell) {
  const TBitmap32 background = Background(160, 40);
  TBitmap32 surface;
  surface.Assign(background);
  const int x = 12, y = 9;
  renderer.RenderText(surface, x, y, "Checking /", kTextColour);
  // Measured with the surface's own font. The two limits below keep the later position check
  // meaningful, since a width far too large would let stray pixels pass.
  const int width = renderer.TextWidth(surface, "Checking /");
  ASSERT_GT(width, 40);
  ASSERT_LT(width, 100);

  int changed = 0, full = 0;
  for (int py = 0; py < surface.Height(); ++py) {
    for (int px = 0; px < surface.Width(); ++px) {
      const uint32_t before = background.Pixel(px, py), after = surface.Pixel(px, py);
      // Checked for every pixel, inside the text cell as well: drawing may change colour but never
      // transparency.
      ASSERT_EQ(Alpha(after), Alpha(before)) << px << "," << py;
      if (after == before) continue;
      ++changed;
      // 10 pt at 96 dpi is a cell about 16 pixels high; one pixel of overhang at the end.
      ASSERT_TRUE(px >= x && px <= x + width && py >= y && py < y + 16) << px << "," << py;
      // Compares the colour bytes only, as the alpha is still the background's. A match means the
      // glyph covers the whole pixel, with no background mixed in.
      if ((after & 0xFFFFFF) == (kTextColour & 0xFFFFFF)) ++full;
    }
  }
  EXPECT_GT(changed, 100);
  EXPECT_GT(full, 20);  // stems of a bold face cover whole pixels
}

TEST_F(TextRendering, ClipsLikeACropOfALargerSurface) {
  // The small surface is the part of the big one at (40, 30).
  const int dx = 40, dy = 30;
  // On the 60 x 20 surface the text crosses the right edge, the bottom, the top left corner and
  // the bottom right corner. The last two lie wholly outside, beyond the right edge and above the
  // top.
  const struct {
    int x, y;
    bool drawsInside;
  } cases[] = {{45, 5, true},  {5, 12, true},  {-20, -6, true},
               {50, 15, true}, {70, 3, false}, {5, -30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    const TBitmap32 background = Background(60, 20, dx, dy);
    TBitmap32 small = background;
    TBitmap32 big = Background(160, 80);
    renderer.RenderText(small, c.x, c.y, "Checking /", kTextColour);
    renderer.RenderText(big, c.x + dx, c.y + dy, "Checking /", kTextColour);
    for (int y = 0; y < small.Height(); ++y) {
      for (int x = 0; x < small.Width(); ++x) {
        ASSERT_EQ(small.Pixel(x, y), big.Pixel(x + dx, y + dy)) << x << "," << y;
      }
    }
    // Without this check a renderer that drew nothing at all would pass the pixel comparison.
    EXPECT_EQ(Words(small) != Words(background), c.drawsInside);
  }

  // A surface that was never given a size must be accepted and stay empty.
  TBitmap32 empty;
  renderer.RenderText(empty, 0, 0, "Checking", kTextColour);
  EXPECT_TRUE(empty.Empty());
}

TEST_F(TextRendering, InkDoesNotDependOnWhatFollows) {
  // "g" far to the right reaches further right and lower than "Done!"; drawn alone, "Done!"
  // must still come out whole, up to its last column and row.
  const TBitmap32 background = Background(160, 40);
  TBitmap32 alone = background, followed = background;
  renderer.RenderText(alone, 12, 9, "Done!", kTextColour);
  renderer.RenderText(followed, 12, 9, "Done!     g", kTextColour);
  // The measured text includes one blank after "Done!", so the column into which the last glyph
  // may reach is compared too. The "g" comes after five blanks and so lies beyond the compared
  // range.
  const int end = 12 + renderer.TextWidth(alone, "Done! ");
  for (int y = 0; y < alone.Height(); ++y) {
    for (int x = 0; x < end; ++x)
      ASSERT_EQ(alone.Pixel(x, y), followed.Pixel(x, y)) << x << "," << y;
  }
}

TEST_F(TextRendering, ShorterTextOverFreshBackgroundLeavesNoTrace) {
  const TBitmap32 background = Background(160, 40);
  TBitmap32 surface;
  surface.Assign(background);
  renderer.RenderText(surface, 12, 9, "Downloading  \\", kTextColour);
  // Assign restores every pixel, so whatever remains of the longer text could only come from state
  // inside the renderer. The comparison with a renderer that has drawn nothing before would reveal
  // it.
  surface.Assign(background);
  renderer.RenderText(surface, 12, 9, "Done!", kTextColour);

  TBitmap32 fresh;
  fresh.Assign(background);
  TextRenderer freshRenderer;
  freshRenderer.RenderText(fresh, 12, 9, "Done!", kTextColour);
  EXPECT_EQ(Words(surface), Words(fresh));
  // Rules out that both surfaces match merely because nothing was drawn.
  EXPECT_NE(Words(surface), Words(background));
}

TEST_F(TextRendering, BoldWeightIsHonoured) {
  // Measures ink as darkness summed over the blue bytes: a white pixel adds 0, a fully black one
  // 255, and a partly covered one something in between.
  auto ink = [this](bool bold) {
    TBitmap32 surface;
    surface.SetSize(120, 24);
    std::fill_n(surface.Bits(), 120 * 24, 0xFFFFFFFFu);
    surface.Font() = {"Verdana", 10, bold};
    renderer.RenderText(surface, 2, 2, "Checking", Color32(0, 0, 0));
    long total = 0;
    for (const uint32_t word : Words(surface))
      total += 255 - (word & 0xFF);
    return total;
  };
  const long regular = ink(false);
  EXPECT_GT(regular, 0);
  // Bold has to give over a fifth more ink: with 10000 for regular it needs more than 12000. A
  // renderer that ignored the weight would give equal sums.
  EXPECT_GT(ink(true), regular * 6 / 5);
}

TEST(TextRenderer, MissingFontIsReported) {
  Sandbox sandbox;
  const std::string config = sandbox.File("fonts.conf");
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  const char* previous = getenv("FONTCONFIG_FILE");
  // Copied before setenv, which may invalidate the pointer getenv returned. The pointer itself is
  // later used only to tell whether the variable was set.
  const std::string saved = previous ? previous : "";
  setenv("FONTCONFIG_FILE", config.c_str(), 1);
  TextRenderer renderer;  // reads the configuration now: it names no font folder
  // Restored right after construction, before anything can throw, so that later tests find the
  // usual fonts. A variable that was unset is removed again, because an empty value is not the
  // same as none.
  if (previous) {
    setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  } else {
    unsetenv("FONTCONFIG_FILE");
  }

  TBitmap32 surface = Background(40, 20);
  surface.Font() = {"Verdana", 10, true};
  try {
    renderer.RenderText(surface, 0, 0, "Done!", kTextColour);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // With no font folder configured there is no substitute to fall back on, and the message has
    // to name the font that was asked for.
    EXPECT_NE(std::string(e.what()).find("Verdana"), std::string::npos) << e.what();
  }
}

}  // namespace

// Each colour byte is limited to the pixel's alpha, not rescaled: in 0x80ff8040 red 0xff drops to
// 0x80, while green 0x80 and blue 0x40 already fit and stay.
TEST(PixelFilters, ClampToAlphaMakesEveryWordValidPremultiplied) {
  const struct {
    uint32_t in, out;
  } cases[] = {
      {0x00ff8040u, 0x00000000u},  // colour left over a transparent pixel
      {0x80ff8040u, 0x80808040u},
      {0xff5a5a5au, 0xff5a5a5au},  // valid words stay as they are
      {0x40102030u, 0x40102030u},
  };
  TBitmap32 bitmap;
  bitmap.SetSize(4, 1);
  for (int i = 0; i < 4; ++i)
    bitmap.SetPixel(i, 0, cases[i].in);
  platform::ClampToAlpha(bitmap);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(bitmap.Pixel(i, 0), cases[i].out) << i;
}
