#pragma once
// PNG images into premultiplied surfaces: libpng decodes them on POSIX systems
// (posix/PngPosix.cpp), WIC on Windows (win32/PngWin32.cpp), to the same words.
//
// The surface takes the image's size and pixels; each colour channel c with alpha a is held as
// (c * a + 255) / 256. Images without transparency load with alpha 255. The surface's settings
// (its font) are kept, and on any failure the surface is left as it was.

#include <cstdint>
#include <span>
#include <string>

#include "platform/Bitmap32.h"

namespace platform {

// Larger images are refused before any pixel memory is taken.
inline constexpr int kMaxPngDimension = 16384;

// Returns true when the image carried transparency (an alpha channel or a transparent palette
// entry). Throws std::runtime_error: "Cannot open file "<path>". <reason>" when the file cannot
// be opened, or the reader's message when it is not a valid PNG.
bool LoadPng(TBitmap32& bitmap, const std::string& path);

// The same for an image held in memory; also the entry point of the fuzz target.
bool LoadPngFromMemory(TBitmap32& bitmap, std::span<const uint8_t> data);

// The size of the image in a PNG file's bytes, after a check of the file's structure that needs
// no decoder (PngStructure.cpp): the signature, IHDR first with a size of at least one pixel and
// within kMaxPngDimension, every chunk whole with a matching CRC, image data, and IEND. Throws
// std::runtime_error naming `path` as LoadPng does when the file is not such a PNG. No pixel is
// read: an image whose compressed pixels are damaged passes.
struct PngSize {
  int width = 0;
  int height = 0;
};
PngSize CheckPngStructure(std::span<const std::uint8_t> data, const std::string& path);

}  // namespace platform
