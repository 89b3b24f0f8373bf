// The splash's pixels on Windows: PNG images decoded by WIC into the very words the Linux
// decoder (libpng) gives, the refusals, and the status lines drawn by GDI where the Linux ones
// ink (the stored pictures in tests/data/status-lines, made on Linux).
//
// The PNG files are put together here, chunk by chunk, so that each holds exactly the samples
// and chunks its case needs; what a decoder must make of them follows from the samples alone.
// tests/PixelsTest.cpp holds libpng to the same rules.

#include <gtest/gtest.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bitmap32.h"
#include "platform/Png.h"
#include "platform/TextRenderer.h"
#include "platform/win32/Win32Text.h"

namespace {

namespace fs = std::filesystem;
using platform::Color32;
using platform::win32::PortablePath;
using platform::win32::SystemMessage;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the temporary folder, removed with everything in it; its paths are UTF-8
// with "/", as the platform takes them, and one of its letters lies outside ASCII.
class Sandbox {
 public:
  Sandbox() {
    path_ = fs::temp_directory_path() /
            (L"orvo-pixels-\u00e9-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++made_));
    fs::create_directories(path_);
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string File(const std::string& name) const {
    return PortablePath(path_.wstring()) + "/" + name;
  }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(path_ / platform::win32::Wide(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return File(name);
  }

 private:
  fs::path path_;
  static inline int made_ = 0;
};

std::vector<std::uint32_t> Words(const TBitmap32& bitmap) {
  return {bitmap.Bits(),
          bitmap.Bits() + static_cast<std::size_t>(bitmap.Width()) * bitmap.Height()};
}

// ---------------------------------------------------------------------------------------------
// PNG files and what they hold

struct Image {
  std::string name;
  int width = 0, height = 0;
  std::uint8_t depth = 8, colourType = 6;
  bool interlaced = false;
  std::vector<std::vector<std::uint16_t>> pixels;    // row after row, one sample per channel
  Bytes palette;                                     // PLTE: red, green, blue of each entry
  Bytes transparency;                                // tRNS as the file holds it
  std::vector<std::pair<std::string, Bytes>> extra;  // more chunks before the pixels
};

int Channels(std::uint8_t colourType) {
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  return channels[colourType];
}

// A chunk's check value: zlib's CRC-32, the one PNG uses.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(size)));
}

void AppendBe32(Bytes& out, std::uint32_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// A zlib stream of stored blocks: no compressor is needed to write one.
Bytes Stored(const Bytes& data) {
  Bytes out = {0x78, 0x01};
  std::size_t offset = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - offset);
    out.push_back(offset + n == data.size() ? 1 : 0);
    out.insert(out.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)});
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
               data.begin() + static_cast<std::ptrdiff_t>(offset + n));
    offset += n;
  } while (offset < data.size());
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  AppendBe32(out, b << 16 | a);
  return out;
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The scanlines of the pixels at (x0 + i * dx, y0 + j * dy), each filtered with the next of the
// five filter types in turn, so that a decoder must undo them all.
void AppendScanlines(const Image& image, int x0, int y0, int dx, int dy, Bytes& out, int& filter) {
  const int bytesPerPixel = std::max(1, Channels(image.colourType) * image.depth / 8);
  Bytes previous;
  for (int y = y0; y < image.height; y += dy) {
    Bytes row;
    int bits = 0;
    for (int x = x0; x < image.width; x += dx) {
      for (const std::uint16_t sample :
           image.pixels[static_cast<std::size_t>(y) * image.width + x]) {
        if (image.depth == 16) {
          row.insert(row.end(),
                     {static_cast<std::uint8_t>(sample >> 8), static_cast<std::uint8_t>(sample)});
        } else if (image.depth == 8) {
          row.push_back(static_cast<std::uint8_t>(sample));
        } else {
          if (bits % 8 == 0) row.push_back(0);
          row.back() |= static_cast<std::uint8_t>(sample << (8 - image.depth - bits % 8));
          bits += image.depth;
        }
      }
    }
    if (row.empty()) continue;  // an interlace pass without pixels has no scanlines
    if (previous.size() != row.size()) previous.assign(row.size(), 0);
    const int type = filter++ % 5;
    out.push_back(static_cast<std::uint8_t>(type));
    for (std::size_t i = 0; i < row.size(); ++i) {
      const bool first = i < static_cast<std::size_t>(bytesPerPixel);
      const int a = first ? 0 : row[i - bytesPerPixel], b = previous[i],
                c = first ? 0 : previous[i - bytesPerPixel];
      const int predicted = type == 0   ? 0
                            : type == 1 ? a
                            : type == 2 ? b
                            : type == 3 ? (a + b) / 2
                                        : Paeth(a, b, c);
      out.push_back(static_cast<std::uint8_t>(row[i] - predicted));
    }
    previous = row;
  }
}

Bytes Encode(const Image& image) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&](const std::string& type, const Bytes& data) {
    AppendBe32(file, static_cast<std::uint32_t>(data.size()));
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    file.insert(file.end(), body.begin(), body.end());
    AppendBe32(file, Crc32(body.data(), body.size()));
  };
  Bytes header;
  AppendBe32(header, static_cast<std::uint32_t>(image.width));
  AppendBe32(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {image.depth, image.colourType, 0, 0,
                               static_cast<std::uint8_t>(image.interlaced ? 1 : 0)});
  chunk("IHDR", header);
  for (const auto& [type, data] : image.extra)
    chunk(type, data);
  if (!image.palette.empty()) chunk("PLTE", image.palette);
  if (!image.transparency.empty()) chunk("tRNS", image.transparency);
  Bytes scanlines;
  int filter = 0;
  if (image.interlaced) {
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};  // Adam7
    for (const auto& p : passes)
      AppendScanlines(image, p[0], p[1], p[2], p[3], scanlines, filter);
  } else {
    AppendScanlines(image, 0, 0, 1, 1, scanlines, filter);
  }
  chunk("IDAT", Stored(scanlines));
  chunk("IEND", {});
  return file;
}

// The word a decoder must give for the pixel at (x, y): samples below 8 bits widened
// (v * 255 / (2^depth - 1)), 16-bit ones rounded ((v * 255 + 32767) / 65535); alpha from the
// alpha channel, the palette's tRNS entries, or 0 where the tRNS colour key matches (compared at
// the file's depth); then premultiplied, (c * a + 255) / 256.
std::uint32_t ExpectedWord(const Image& image, int x, int y) {
  const std::vector<std::uint16_t>& s = image.pixels[static_cast<std::size_t>(y) * image.width + x];
  const auto level = [&](std::uint32_t v) -> std::uint32_t {
    return image.depth == 16 ? (v * 255 + 32767) / 65535 : v * 255 / ((1u << image.depth) - 1);
  };
  const auto key = [&](int i) -> std::uint16_t {
    return static_cast<std::uint16_t>(image.transparency[2 * i] << 8 |
                                      image.transparency[2 * i + 1]);
  };
  const bool keyed = !image.transparency.empty();
  std::uint32_t r = 0, g = 0, b = 0, a = 255;
  switch (image.colourType) {
    case 0:  // grey
      r = g = b = level(s[0]);
      if (keyed && s[0] == key(0)) a = 0;
      break;
    case 2:  // RGB
      r = level(s[0]), g = level(s[1]), b = level(s[2]);
      if (keyed && s[0] == key(0) && s[1] == key(1) && s[2] == key(2)) a = 0;
      break;
    case 3:  // palette
      r = image.palette[3 * s[0]], g = image.palette[3 * s[0] + 1];
      b = image.palette[3 * s[0] + 2];
      if (s[0] < image.transparency.size()) a = image.transparency[s[0]];
      break;
    case 4:  // grey and alpha
      r = g = b = level(s[0]);
      a = level(s[1]);
      break;
    default:  // RGBA
      r = level(s[0]), g = level(s[1]), b = level(s[2]);
      a = level(s[3]);
      break;
  }
  if (a != 255) {
    r = (r * a + 255) >> 8, g = (g * a + 255) >> 8, b = (b * a + 255) >> 8;
  }
  return a << 24 | r << 16 | g << 8 | b;
}

// An image whose first channel counts through every value of its depth (so every sample value
// appears) and whose other channels are mixed.
Image Make(std::string name, int width, int height, std::uint8_t depth, std::uint8_t colourType,
           std::uint32_t values = 0) {
  Image image;
  image.name = std::move(name);
  image.width = width, image.height = height, image.depth = depth;
  image.colourType = colourType;
  const std::uint32_t range = values != 0 ? values : 1u << depth;
  std::uint32_t state = 0x9E3779B9u ^ (depth * 131u + colourType);
  for (int i = 0; i < width * height; ++i) {
    std::vector<std::uint16_t> pixel;
    for (int c = 0; c < Channels(colourType); ++c) {
      state = state * 1664525u + 1013904223u;
      const std::uint32_t v = c == 0 ? static_cast<std::uint32_t>(i) : state >> 8;
      pixel.push_back(static_cast<std::uint16_t>(v % range));
    }
    image.pixels.push_back(pixel);
  }
  return image;
}

std::vector<Image> Images() {
  std::vector<Image> images;
  images.push_back(Make("RGBA 8-bit, every alpha", 16, 16, 8, 6));
  for (auto& pixel : images.back().pixels)
    std::swap(pixel[0], pixel[3]);
  images.push_back(Make("RGB 8-bit", 16, 16, 8, 2));

  Image palette = Make("palette 8-bit with tRNS", 16, 16, 8, 3, 200);
  for (int i = 0; i < 200; ++i) {
    palette.palette.insert(palette.palette.end(),
                           {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i),
                            static_cast<std::uint8_t>(i * 13)});
  }
  for (int i = 0; i < 120; ++i)
    palette.transparency.push_back(static_cast<std::uint8_t>(i * 37));
  images.push_back(palette);
  Image palette2 = Make("palette 2-bit", 13, 7, 2, 3);
  palette2.palette = {10, 20, 30, 200, 100, 0, 255, 255, 255, 1, 2, 3};
  images.push_back(palette2);

  images.push_back(Make("grey 8-bit", 16, 16, 8, 0));
  images.push_back(Make("grey 4-bit", 11, 5, 4, 0));
  images.push_back(Make("grey 1-bit", 19, 3, 1, 0));
  images.push_back(Make("grey+alpha 8-bit", 16, 16, 8, 4));

  // 16 bits: each grey level once, the rest mixed; a gAMA chunk changes nothing.
  images.push_back(Make("grey 16-bit", 256, 256, 16, 0));
  images.push_back(Make("RGBA 16-bit", 64, 64, 16, 6));
  images.push_back(Make("RGB 16-bit with gAMA", 64, 64, 16, 2));
  images.back().extra.push_back({"gAMA", {0, 1, 0x86, 0xA0}});
  images.push_back(Make("grey+alpha 16-bit", 32, 32, 16, 4));

  // tRNS colour keys, compared at the file's depth.
  Image greyKey = Make("grey 8-bit with a colour key", 16, 16, 8, 0);
  greyKey.transparency = {0, 77};
  images.push_back(greyKey);
  Image greyKey2 = Make("grey 2-bit with a colour key", 9, 3, 2, 0);
  greyKey2.transparency = {0, 2};
  images.push_back(greyKey2);
  Image rgbKey = Make("RGB 8-bit with a colour key", 16, 16, 8, 2);
  rgbKey.pixels[5] = rgbKey.pixels[77] = {9, 8, 7};
  rgbKey.transparency = {0, 9, 0, 8, 0, 7};
  images.push_back(rgbKey);
  Image rgb16Key = Make("RGB 16-bit with a colour key", 16, 16, 16, 2);
  rgb16Key.pixels[3] = rgb16Key.pixels[200] = {0x1234, 0x5678, 0x9ABC};
  rgb16Key.pixels[201] = {0x1234, 0x5678, 0x9ABD};  // one step off the key: opaque
  rgb16Key.transparency = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  images.push_back(rgb16Key);

  Image interlaced = Make("RGBA 8-bit interlaced", 21, 13, 8, 6);
  interlaced.interlaced = true;
  images.push_back(interlaced);
  palette2.name = "palette 2-bit interlaced";
  palette2.interlaced = true;
  images.push_back(palette2);
  return images;
}

// ---------------------------------------------------------------------------------------------
// PNG

TEST(PngLoadWin32, EveryPixelIsTheWordTheLinuxDecoderGives) {
  Sandbox sandbox;
  for (const Image& image : Images()) {
    SCOPED_TRACE(image.name);
    const Bytes file = Encode(image);
    const std::string path = sandbox.Write("image.png", file);
    const bool transparency = (image.colourType & 4) != 0 || !image.transparency.empty();

    TBitmap32 fromFile, fromMemory;
    fromFile.SetSize(3, 3);
    fromFile.Font() = {"Verdana", 10, true};
    EXPECT_EQ(platform::LoadPng(fromFile, path), transparency);
    EXPECT_EQ(platform::LoadPngFromMemory(fromMemory, file), transparency);
    EXPECT_EQ(fromFile.Font(), (TFontSettings{"Verdana", 10, true}));
    ASSERT_EQ(fromFile.Width(), image.width);
    ASSERT_EQ(fromFile.Height(), image.height);
    int wrong = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const std::uint32_t expected = ExpectedWord(image, x, y);
        if (fromFile.Pixel(x, y) == expected || ++wrong > 3) continue;
        ADD_FAILURE() << std::hex << fromFile.Pixel(x, y) << " instead of " << expected << " at "
                      << std::dec << x << "," << y;
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Words(fromMemory), Words(fromFile));
  }
}

TEST(PngLoadWin32, OpenFailureNamesTheFullPathAndTheSystemsReason) {
  Sandbox sandbox;
  const struct {
    std::string path;
    DWORD error;
  } cases[] = {
      {sandbox.File("Icons/BG/UpdateBG.png"), ERROR_PATH_NOT_FOUND},
      {sandbox.File("UpdateBG.png"), ERROR_FILE_NOT_FOUND},
      {sandbox.File(""), ERROR_ACCESS_DENIED},  // the folder itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TBitmap32 bitmap;
    try {
      platform::LoadPng(bitmap, c.path);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), "Cannot open file \"" + c.path + "\". " + SystemMessage(c.error));
    }
  }
}

TEST(PngLoadWin32, InvalidOrOversizedImagesThrowAndLeaveTheSurfaceAlone) {
  Bytes truncated = Encode(Make("noise", 64, 64, 8, 6));
  truncated.resize(truncated.size() / 2);
  const auto header = [](int width, int height) {
    Image image = Make("huge", 1, 1, 8, 0);
    Bytes file = Encode(image);
    // IHDR's width and height, and the chunk's CRC after them.
    for (int i = 0; i < 4; ++i) {
      file[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
      file[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    const std::uint32_t crc = Crc32(file.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
      file[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return file;
  };
  const int tooLarge = platform::kMaxPngDimension + 1;
  const struct {
    const char* name;
    Bytes bytes;
    std::string reason;  // what the message says after the source
  } cases[] = {
      {"text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, ": not a PNG file"},
      {"empty.png", {}, ": not a PNG file"},
      {"truncated.png", truncated, ": "},
      {"wide.png", header(tooLarge, 1),
       " is too large: 16385 x 1 pixels (at most 16384 in each direction)"},
      {"tall.png", header(1, tooLarge),
       " is too large: 1 x 16385 pixels (at most 16384 in each direction)"},
  };
  Sandbox sandbox;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = sandbox.Write(c.name, c.bytes);
    TBitmap32 bitmap;
    bitmap.SetSize(1, 1);
    bitmap.SetPixel(0, 0, 0x80402010);
    for (const bool file : {true, false}) {
      const std::string source = file ? "\"" + path + "\"" : "in memory";
      try {
        file ? platform::LoadPng(bitmap, path) : platform::LoadPngFromMemory(bitmap, c.bytes);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        const std::string start = (c.reason.starts_with(":") ? "Invalid PNG image " : "PNG image ");
        EXPECT_TRUE(message.starts_with(start + source + c.reason)) << message;
        EXPECT_GT(message.size(), (start + source + ": ").size()) << message;
      }
    }
    EXPECT_EQ(Words(bitmap), std::vector<std::uint32_t>{0x80402010});
  }
}

// ---------------------------------------------------------------------------------------------
// Text

// A COM interface pointer released with its scope.
template <class T>
struct Released {
  T* pointer = nullptr;
  ~Released() {
    if (pointer != nullptr) pointer->Release();
  }
  T* operator->() const { return pointer; }
};

// A stored status line as its file holds it: words that may carry colour above their alpha,
// which no premultiplying decoder would keep, so WIC hands over the samples untouched here.
TBitmap32 ReadStoredWords(const std::string& path) {
  EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  TBitmap32 words;
  {
    Released<IWICImagingFactory> factory;
    Released<IWICBitmapDecoder> decoder;
    Released<IWICBitmapFrameDecode> frame;
    Released<IWICFormatConverter> converter;
    UINT width = 0, height = 0;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory.pointer))) ||
        FAILED(factory->CreateDecoderFromFilename(platform::win32::Wide(path).c_str(), nullptr,
                                                  GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                  &decoder.pointer)) ||
        FAILED(decoder->GetFrame(0, &frame.pointer)) || FAILED(frame->GetSize(&width, &height)) ||
        FAILED(factory->CreateFormatConverter(&converter.pointer)) ||
        FAILED(converter->Initialize(frame.pointer, GUID_WICPixelFormat32bppBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
      ADD_FAILURE() << "cannot read " << path;
    } else {
      words.SetSize(static_cast<int>(width), static_cast<int>(height));
      EXPECT_TRUE(SUCCEEDED(converter->CopyPixels(nullptr, width * 4, width * height * 4,
                                                  reinterpret_cast<BYTE*>(words.Bits()))));
    }
  }
  CoUninitialize();
  return words;
}

// The status area of the launcher's picture as the stored lines were drawn over it
// (testsupport::TestBackground, premultiplied): the area starts at (190, 60); the picture is
// opaque light grey with a transparent band in its last quarter.
TBitmap32 StatusBackground(int pictureWidth, int width, int height) {
  TBitmap32 background;
  background.SetSize(width, height);
  background.Font() = {"Verdana", 10, true};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      background.SetPixel(x, y, 190 + x >= pictureWidth * 3 / 4 ? 0 : Color32(220, 225, 230));
  }
  return background;
}

struct Ink {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
  std::vector<bool> pixels;
};

// The pixels where `line` differs from `background`.
Ink InkOf(const TBitmap32& line, const TBitmap32& background) {
  Ink ink;
  for (int y = 0; y < line.Height(); ++y) {
    for (int x = 0; x < line.Width(); ++x) {
      const bool inked = line.Pixel(x, y) != background.Pixel(x, y);
      ink.pixels.push_back(inked);
      if (!inked) continue;
      ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
    }
  }
  return ink;
}

TEST(TextWin32, StatusLinesInkWhereTheLinuxOnesDo) {
  // The launcher's lines (launcher/Unit1.cpp): Verdana 10 pt bold in grey 90 with the cell's
  // corner at the status area's.
  const struct {
    const char* file;
    const char* text;
  } lines[] = {
      {"380x222-downloading-50-slash", "Downloading 50%   /"},
      {"380x222-downloading-50-bar", "Downloading 50%   |"},
      {"380x222-downloading-50-backslash", "Downloading 50%   \\"},
      {"380x222-downloading-50-dash", "Downloading 50%   -"},
      {"380x222-installing-slash", "Installing /"},
      {"380x222-installing-dash", "Installing -"},
      {"380x222-done", "Done!"},
      {"380x222-aborted", "Aborted!"},
      {"230x70-downloading-100-slash", "Downloading 100%   /"},  // clipped by the picture
  };
  TextRenderer renderer;
  for (const auto& line : lines) {
    SCOPED_TRACE(line.file);
    const TBitmap32 linux =
        ReadStoredWords(std::string(ORVO_TEST_DATA) + "/status-lines/" + line.file + ".png");
    ASSERT_FALSE(linux.Empty());
    const TBitmap32 background =
        StatusBackground(std::atoi(line.file), linux.Width(), linux.Height());
    TBitmap32 windows = background;
    renderer.RenderText(windows, 0, 0, line.text, Color32(90, 90, 90));

    const Ink expected = InkOf(linux, background), drawn = InkOf(windows, background);
    ASSERT_GE(expected.right, 0) << "the stored line has no ink";
    ASSERT_GE(drawn.right, 0) << "nothing drawn";
    // Same font, size and place: the ink box within 2 pixels of Linux's on every side.
    EXPECT_LE(std::abs(drawn.left - expected.left), 2) << drawn.left << " vs " << expected.left;
    EXPECT_LE(std::abs(drawn.top - expected.top), 2) << drawn.top << " vs " << expected.top;
    EXPECT_LE(std::abs(drawn.right - expected.right), 2) << drawn.right << " vs " << expected.right;
    EXPECT_LE(std::abs(drawn.bottom - expected.bottom), 2)
        << drawn.bottom << " vs " << expected.bottom;
    // The same glyphs: most inked pixels of either line are inked in the other.
    int both = 0, linuxOnly = 0, windowsOnly = 0, full = 0;
    for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
      both += expected.pixels[i] && drawn.pixels[i];
      linuxOnly += expected.pixels[i] && !drawn.pixels[i];
      windowsOnly += !expected.pixels[i] && drawn.pixels[i];
    }
    EXPECT_GE(both * 4, (both + linuxOnly) * 3) << both << " shared, " << linuxOnly << " Linux's";
    EXPECT_GE(both * 4, (both + windowsOnly) * 3) << both << " shared, " << windowsOnly << " own";
    // Only colour changes, toward the text colour, which full coverage reaches.
    for (int y = 0; y < windows.Height(); ++y) {
      for (int x = 0; x < windows.Width(); ++x) {
        ASSERT_EQ(windows.Pixel(x, y) >> 24, background.Pixel(x, y) >> 24) << x << "," << y;
        full += (windows.Pixel(x, y) & 0xFFFFFF) == 0x5A5A5A;
      }
    }
    EXPECT_GT(full, 0);
  }
}

// A premultiplied background whose pixel at (x, y) depends only on (x + dx, y + dy), so that a
// crop of a larger one equals a smaller one. Alpha runs through all values, 0 included.
TBitmap32 Background(int width, int height, int dx = 0, int dy = 0) {
  TBitmap32 bitmap;
  bitmap.SetSize(width, height);
  bitmap.Font() = {"Verdana", 10, true};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t a = static_cast<std::uint32_t>((x + dx) * 37 + (y + dy) * 101) & 0xFF;
      bitmap.SetPixel(x, y,
                      a << 24 | ((220 * a + 255) >> 8) << 16 | ((200 * a + 255) >> 8) << 8 |
                          ((180 * a + 255) >> 8));
    }
  }
  return bitmap;
}

TEST(TextWin32, ClipsLikeACropOfALargerSurface) {
  TextRenderer renderer;
  // The small surface is the part of the big one at (40, 30); the line starts inside it, left
  // of it, above it, reaches out of it on the right, or misses it.
  const int dx = 40, dy = 30;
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
    renderer.RenderText(small, c.x, c.y, "Checking /", Color32(90, 90, 90));
    renderer.RenderText(big, c.x + dx, c.y + dy, "Checking /", Color32(90, 90, 90));
    for (int y = 0; y < small.Height(); ++y) {
      for (int x = 0; x < small.Width(); ++x)
        ASSERT_EQ(small.Pixel(x, y), big.Pixel(x + dx, y + dy)) << x << "," << y;
    }
    EXPECT_EQ(Words(small) != Words(background), c.drawsInside);
  }
}

TEST(TextWin32, InkLeftOfTheCellIsDrawn) {
  // These glyphs of the launcher's font start a pixel left of the pen, as on Linux.
  TextRenderer renderer;
  for (const char* text : {"j", "Jam", "Yes"}) {
    SCOPED_TRACE(text);
    const TBitmap32 background = Background(60, 24);
    TBitmap32 surface = background;
    renderer.RenderText(surface, 20, 4, text, Color32(90, 90, 90));
    const Ink ink = InkOf(surface, background);
    EXPECT_EQ(ink.left, 19);
  }
}

TEST(TextWin32, WidthAndWeightFollowTheFont) {
  TextRenderer renderer;
  const auto inkAndWidth = [&](bool bold) {
    TBitmap32 surface;
    surface.SetSize(120, 24);
    std::fill_n(surface.Bits(), 120 * 24, 0xFFFFFFFFu);
    surface.Font() = {"Verdana", 10, bold};
    renderer.RenderText(surface, 2, 2, "Checking", Color32(0, 0, 0));
    long ink = 0;
    int right = 0;
    for (int y = 0; y < surface.Height(); ++y) {
      for (int x = 0; x < surface.Width(); ++x) {
        ink += 255 - (surface.Pixel(x, y) & 0xFF);
        if ((surface.Pixel(x, y) & 0xFF) != 0xFF) right = std::max(right, x);
      }
    }
    return std::array<long, 3>{ink, right - 2, renderer.TextWidth(surface, "Checking")};
  };
  const auto regular = inkAndWidth(false), bold = inkAndWidth(true);
  EXPECT_GT(regular[0], 0);
  EXPECT_GT(bold[0], regular[0] * 6 / 5);
  // The advances cover the ink, to a pixel of overhang.
  for (const auto& weight : {regular, bold}) {
    EXPECT_GE(weight[2] + 1, weight[1]);
    EXPECT_LE(weight[2], weight[1] + 4);
  }
  EXPECT_GT(bold[2], regular[2]);
}

}  // namespace
