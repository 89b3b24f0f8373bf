#include "platform/Png.h"

#include <png.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace platform {
namespace {

// Releases libpng's reader state on every path out, errors included (freeing twice is safe).
struct ImageReader {
  png_image image{};
  ImageReader() { image.version = PNG_IMAGE_VERSION; }
  ~ImageReader() { png_image_free(&image); }
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;
};

[[noreturn]] void ThrowInvalid(const std::string& source, const png_image& image) {
  throw std::runtime_error("Invalid PNG image " + source + ": " + image.message);
}

// Decodes the image whose header has been read and moves it into `bitmap`.
bool FinishRead(TBitmap32& bitmap, png_image& image, const std::string& source) {
  if (image.width > kMaxPngDimension || image.height > kMaxPngDimension) {
    throw std::runtime_error("PNG image " + source +
                             " is too large: " + std::to_string(image.width) + " x " +
                             std::to_string(image.height) + " pixels (at most " +
                             std::to_string(kMaxPngDimension) + " in each direction)");
  }
  const bool hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;

  // Bytes B, G, R, A in memory are the word A:R:G:B on a little-endian machine.
  image.format = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  TBitmap32 decoded;
  decoded.SetSize(static_cast<int>(image.width), static_cast<int>(image.height));
  if (!png_image_finish_read(&image, nullptr, decoded.Bits(), 0, nullptr)) {
    ThrowInvalid(source, image);
  }

  // libpng gives straight alpha at 8 bits; the surface holds (c * a + 255) / 256.
  uint32_t* words = decoded.Bits();
  const size_t count = size_t{image.width} * image.height;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t a = words[i] >> 24;
    if (a == 255) continue;  // the formula leaves every channel as it is
    const uint32_t r = ((words[i] >> 16 & 0xFF) * a + 255) >> 8;
    const uint32_t g = ((words[i] >> 8 & 0xFF) * a + 255) >> 8;
    const uint32_t b = ((words[i] & 0xFF) * a + 255) >> 8;
    words[i] = a << 24 | r << 16 | g << 8 | b;
  }

  decoded.Font() = bitmap.Font();
  bitmap = std::move(decoded);
  return hasAlpha;
}

[[noreturn]] void ThrowCannotOpen(const std::string& path, int error) {
  std::error_code ignored;
  const std::filesystem::path full = std::filesystem::absolute(path, ignored);
  throw std::runtime_error("Cannot open file \"" + (full.empty() ? path : full.string()) + "\". " +
                           std::generic_category().message(error));
}

}  // namespace

bool LoadPng(TBitmap32& bitmap, const std::string& path) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "rbe"), &fclose);
  if (!file) ThrowCannotOpen(path, errno);
  // fopen accepts a folder on Linux; refuse it here as an open error rather than a read error.
  struct stat status {};
  if (fstat(fileno(file.get()), &status) != 0) ThrowCannotOpen(path, errno);
  if (S_ISDIR(status.st_mode)) ThrowCannotOpen(path, EISDIR);

  const std::string source = "\"" + path + "\"";
  ImageReader reader;
  if (!png_image_begin_read_from_stdio(&reader.image, file.get())) {
    ThrowInvalid(source, reader.image);
  }
  return FinishRead(bitmap, reader.image, source);
}

bool LoadPngFromMemory(TBitmap32& bitmap, std::span<const uint8_t> data) {
  const std::string source = "in memory";
  ImageReader reader;
  if (!png_image_begin_read_from_memory(&reader.image, data.data(), data.size())) {
    ThrowInvalid(source, reader.image);
  }
  return FinishRead(bitmap, reader.image, source);
}

}  // namespace platform
