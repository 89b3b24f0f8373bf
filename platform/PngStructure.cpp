// A PNG file's structure, checked without a decoder: what the launcher reads at its start, so
// that a damaged splash picture is found before any check while its pixels are decoded only
// when the splash must come on screen.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "platform/Png.h"
#include "platform/PngChunks.h"
#include "platform/PngSamples.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

using png::Be32;
using png::kSignature;

PngSize CheckPngStructure(std::span<const std::uint8_t> data, const std::string& path) {
  const std::string source = png::FileSource(path);
  if (data.size() < kSignature.size() ||
      std::memcmp(data.data(), kSignature.data(), kSignature.size()) != 0)
    png::ThrowInvalid(source, "not a PNG file");
  PngSize size;
  bool pixels = false;
  for (std::size_t at = kSignature.size();;) {
    if (data.size() - at < 12) png::ThrowInvalid(source, "the file ends inside a chunk");
    const std::uint32_t length = Be32(data.data() + at);
    if (length > 0x7FFFFFFFu || data.size() - at - 12 < length)
      png::ThrowInvalid(source, "the file ends inside a chunk");
    const std::uint8_t* type = data.data() + at + 4;
    const std::span<const std::uint8_t> typed = data.subspan(at + 4, std::size_t{length} + 4);
    if (png::ChunkCrc(typed) != Be32(data.data() + at + 8 + length))
      png::ThrowInvalid(source, "a chunk's CRC does not match");
    const bool first = at == kSignature.size();
    if (first != (std::memcmp(type, "IHDR", 4) == 0)) png::ThrowInvalid(source, "missing IHDR");
    if (first) {
      if (length != 13) png::ThrowInvalid(source, "missing IHDR");
      const std::uint32_t width = Be32(type + 4);
      const std::uint32_t height = Be32(type + 8);
      png::CheckSize(width, height, source);
      if (width == 0 || height == 0) png::ThrowInvalid(source, "an image of no pixels");
      size = {static_cast<int>(width), static_cast<int>(height)};
    }
    pixels = pixels || std::memcmp(type, "IDAT", 4) == 0;
    at += std::size_t{length} + 12;
    if (std::memcmp(type, "IEND", 4) == 0) {
      if (!pixels) png::ThrowInvalid(source, "no image data");
      return size;
    }
  }
}

}  // namespace platform
