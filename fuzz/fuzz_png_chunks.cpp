// The PNG chunks read before the Windows decoder on arbitrary bytes. Beside the header reader,
// libpng (this system's decoder) reads the same bytes: an image it loads must have the header's
// size and transparency, or the Windows decoder would show it otherwise.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "platform/Bitmap32.h"
#include "platform/Png.h"
#include "platform/PngChunks.h"
#include "platform/PngSamples.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  platform::png::ImageHeader header;
  bool headerRead = false;
  try {
    header = platform::png::ReadImageHeader(bytes, platform::png::kMemorySource);
    headerRead = true;
  } catch (const std::runtime_error&) {
    // Refused: no signature, no IHDR, too large.
  }
  TBitmap32 bitmap;
  bool hasAlpha = false;
  try {
    hasAlpha = platform::LoadPngFromMemory(bitmap, bytes);
  } catch (const std::runtime_error&) {
    return 0;  // libpng refuses it too
  }
  if (!headerRead || static_cast<std::uint32_t>(bitmap.Width()) != header.width ||
      static_cast<std::uint32_t>(bitmap.Height()) != header.height || hasAlpha != header.hasAlpha)
    __builtin_trap();
  return 0;
}
