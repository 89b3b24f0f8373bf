// The chunks of a PNG file before its pixels, read with every length checked against what is
// left: the file may come from anyone who could replace the launcher's picture.

#include "platform/PngChunks.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/PngSamples.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform::png {
std::uint32_t ChunkCrc(std::span<const std::uint8_t> typeAndData) {
  // zlib takes at most UINT_MAX bytes a call; longer chunks are fed in pieces.
  uLong crc = crc32(0, nullptr, 0);
  for (std::span<const std::uint8_t> rest = typeAndData; !rest.empty();) {
    const std::size_t piece = std::min<std::size_t>(rest.size(), UINT_MAX);
    crc = crc32(crc, rest.data(), static_cast<uInt>(piece));
    rest = rest.subspan(piece);
  }
  return static_cast<std::uint32_t>(crc);
}

// A tRNS chunk counts as libpng counts it: intact, with a length its colour type allows (for a
// palette: after PLTE, one value for each of its first entries, at most all of them), and only the
// first that libpng takes; one that it refuses leaves room for a later one, as in libpng.
ImageHeader ReadImageHeader(std::span<const std::uint8_t> data, const std::string& source) {
  if (data.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), data.begin())) {
    ThrowInvalid(source, "not a PNG file");
  }
  const std::uint8_t* ihdr = data.data() + 8;
  if (data.size() < 8 + 8 + 13 + 4 || Be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) {
    ThrowInvalid(source, "missing IHDR");
  }
  ImageHeader header;
  header.width = Be32(ihdr + 8);
  header.height = Be32(ihdr + 12);
  header.depth = ihdr[16];
  header.colourType = ihdr[17];
  CheckSize(header.width, header.height, source);
  header.hasAlpha = (header.colourType & kAlphaMask) != 0;

  std::size_t paletteEntries = 0;
  bool transparencySeen = false;
  for (std::size_t offset = 8; data.size() - offset >= 12;) {
    const std::uint8_t* chunk = data.data() + offset;
    const std::size_t length = Be32(chunk);
    if (length > data.size() - offset - 12) break;  // cut short: the decoder says so
    const auto type = std::string_view(reinterpret_cast<const char*>(chunk + 4), 4);
    if (type == "IDAT") break;
    const std::uint8_t* body = chunk + 8;
    if (type == "PLTE") paletteEntries = length / 3;
    if (type == "tRNS" && !transparencySeen &&
        ChunkCrc({chunk + 4, 4 + length}) == Be32(body + length)) {
      if (header.colourType == kPaletteType) {
        transparencySeen = length > 0 && length <= paletteEntries;
        header.hasAlpha = header.hasAlpha || transparencySeen;
      } else if ((header.colourType & kAlphaMask) == 0) {
        const std::size_t samples = (header.colourType & kColourMask) != 0 ? 3 : 1;
        if (length == 2 * samples) {
          transparencySeen = header.hasAlpha = header.colourKey = true;
          for (std::size_t i = 0; i < samples; ++i)
            header.key[i] = static_cast<std::uint16_t>(body[2 * i] << 8 | body[2 * i + 1]);
        }
      }
    }
    offset += 12 + length;
  }
  return header;
}

}  // namespace platform::png
