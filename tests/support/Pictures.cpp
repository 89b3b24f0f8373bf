/*
 * Moves 32-bit pictures between memory and PNG files through libpng's simplified API, and makes
 * test input: a synthetic picture with opaque, half-transparent and empty areas, and a PNG whose
 * chunks are well formed but whose pixel data cannot be inflated. The broken file starts as a
 * normal one written from the synthetic picture and is then patched in place. libpng and
 * file-format failures surface as std::runtime_error.
 */
#include "tests/support/Pictures.h"

#include <png.h>

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace testsupport {

void WritePng(const std::string& path, const TBitmap32& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.Width());
  image.height = static_cast<png_uint_32>(picture.Height());
  image.format = PNG_FORMAT_BGRA;  // the word layout in memory on little-endian machines
  if (!png_image_write_to_file(&image, path.c_str(), 0, picture.Bits(), picture.Width() * 4,
                               nullptr))
    throw std::runtime_error(std::string("cannot write ") + path + ": " + image.message);
}

TBitmap32 ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    throw std::runtime_error("cannot read " + path + ": " + image.message);
  // 8-bit samples in and out: libpng hands them over unchanged (it changes only linear ones).
  image.format = PNG_FORMAT_BGRA;
  TBitmap32 picture;
  // The size is known only after the begin call, and Bits() must have room for height rows of
  // width * 4 bytes before the finish call fills it.
  picture.SetSize(static_cast<int>(image.width), static_cast<int>(image.height));
  if (!png_image_finish_read(&image, nullptr, picture.Bits(), picture.Width() * 4, nullptr))
    throw std::runtime_error("cannot read " + path + ": " + image.message);
  return picture;
}

TBitmap32 TestBackground(int width, int height) {
  TBitmap32 picture;
  picture.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t word = platform::Color32(220, 225, 230, 255);
      // Tested first, so the empty right quarter also takes the corner of the bottom band: at
      // 380x222, x from 285 is empty and rows 212 to 221 are the band left of it.
      if (x >= width * 3 / 4)
        word = platform::Color32(0, 0, 0, 0);
      else if (y >= height - 10)
        word = platform::Color32(100, 150, 200, 128);
      picture.SetPixel(x, y, word);
    }
  }
  return picture;
}

void WriteUndecodablePng(const std::string& path) {
  WritePng(path, TestBackground(380, 222));
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto type = bytes.find("IDAT");
  if (type == std::string::npos || type < 4) throw std::runtime_error("no IDAT in " + path);
  // Through uint8_t, since a plain char of 0x80 or more may be negative and would spoil the
  // big-endian length when widened.
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
  const std::uint32_t length = std::uint32_t{byte(type - 4)} << 24 |
                               std::uint32_t{byte(type - 3)} << 16 |
                               std::uint32_t{byte(type - 2)} << 8 | byte(type - 1);
  // The zlib header: compression method 15, which is none.
  bytes[type + 4] = '\x7f';
  bytes[type + 5] = '\x81';
  // A PNG chunk's CRC covers its type and data but not its length field, hence length + 4 bytes
  // from the type. Recomputing it lets the chunk pass the CRC check, so that decoding fails in
  // zlib instead.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + type), length + 4));
  for (int i = 0; i < 4; ++i)
    bytes[type + 4 + length + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace testsupport
