// PNG images into surfaces, the part every system shares: the size limit, the error texts and the
// premultiplication. The decoding itself is the system's (posix/PngPosix.cpp with libpng,
// win32/PngWin32.cpp with WIC).

#include "platform/Png.h"

#include <stdexcept>
#include <utility>

#include "platform/PngSamples.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform::png {

std::string FileSource(const std::string& path) {
  return "\"" + path + "\"";
}

void CheckSize(std::uint64_t width, std::uint64_t height, const std::string& source) {
  if (width <= kMaxPngDimension && height <= kMaxPngDimension) return;
  throw std::runtime_error("PNG image " + source + " is too large: " + std::to_string(width) +
                           " x " + std::to_string(height) + " pixels (at most " +
                           std::to_string(kMaxPngDimension) + " in each direction)");
}

void ThrowInvalid(const std::string& source, const std::string& reason) {
  throw std::runtime_error("Invalid PNG image " + source + ": " + reason);
}

bool TakeDecoded(TBitmap32& bitmap, TBitmap32 decoded, bool hasAlpha) {
  // The samples are straight alpha; the surface holds (c * a + 255) / 256.
  uint32_t* words = decoded.Bits();
  const size_t count = static_cast<size_t>(decoded.Width()) * static_cast<size_t>(decoded.Height());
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

}  // namespace platform::png
