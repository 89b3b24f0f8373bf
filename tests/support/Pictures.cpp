#include "tests/support/Pictures.h"

#include <png.h>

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
      if (x >= width * 3 / 4)
        word = platform::Color32(0, 0, 0, 0);
      else if (y >= height - 10)
        word = platform::Color32(100, 150, 200, 128);
      picture.SetPixel(x, y, word);
    }
  }
  return picture;
}

}  // namespace testsupport
