// Feeds arbitrary bytes to the PNG reader: it must either load an image or throw, never crash.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "platform/Bitmap32.h"
#include "platform/Png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBitmap32 bitmap;
  try {
    platform::LoadPngFromMemory(bitmap, std::span<const uint8_t>(data, size));
  } catch (const std::runtime_error&) {
    // Invalid or oversized images are refused by design.
  }
  return 0;
}
