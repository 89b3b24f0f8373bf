#pragma once
// What a PNG file's chunks before its pixels say, read without a decoder: the signature, IHDR and
// the size limit, and the transparency that libpng would take from a tRNS chunk. The Windows
// decoder (win32/PngWin32.cpp) reads it before WIC sees the file, so that an image loads into the
// same words as libpng gives on Linux. Portable: tested and fuzzed on every system.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace platform::png {

struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 0;
  std::uint8_t colourType = 0;
  bool hasAlpha = false;               // an alpha channel, or a tRNS chunk that libpng takes
  bool colourKey = false;              // grey or RGB whose tRNS names the transparent colour
  std::array<std::uint16_t, 3> key{};  // grey, or red, green, blue
};

inline constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                           '\r', '\n', 0x1A, '\n'};

// The big-endian 32-bit number at `bytes`, as chunk lengths, sizes and check values are written.
constexpr std::uint32_t Be32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

inline constexpr std::uint8_t kColourMask = 2;
inline constexpr std::uint8_t kAlphaMask = 4;
inline constexpr std::uint8_t kPaletteType = 3;

// Reads IHDR and the chunks up to the first IDAT, where libpng's header reading stops too.
// Throws std::runtime_error (the texts of PngSamples.h, naming `source`) when the signature or
// IHDR is missing or the image is larger than kMaxPngDimension. Chunks cut short end the reading
// without an error: the decoder says so.
[[nodiscard]] ImageHeader ReadImageHeader(std::span<const std::uint8_t> data,
                                          const std::string& source);

// A chunk's check value over its type and data: the CRC-32 that PNG uses (zlib's).
[[nodiscard]] std::uint32_t ChunkCrc(std::span<const std::uint8_t> typeAndData);

}  // namespace platform::png
