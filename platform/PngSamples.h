#pragma once
// What every system's PNG decoder (posix/PngPosix.cpp, win32/PngWin32.cpp) shares with Png.cpp:
// the size limit, the error texts, and the step from decoded samples to the surface, so that an
// image loads into the same words on every system.

#include <cstdint>
#include <string>

#include "platform/Bitmap32.h"

namespace platform::png {

// How an image is named in error texts: "\"<path>\"" for a file, "in memory" otherwise.
std::string FileSource(const std::string& path);
inline constexpr const char* kMemorySource = "in memory";

// Throws the size error for `source` when either side exceeds kMaxPngDimension.
void CheckSize(std::uint64_t width, std::uint64_t height, const std::string& source);

// Throws "Invalid PNG image <source>: <reason>".
[[noreturn]] void ThrowInvalid(const std::string& source, const std::string& reason);

// `decoded` holds the image as straight-alpha words A:R:G:B of 8-bit samples. Its colours are
// premultiplied, (c * a + 255) / 256, and `bitmap` takes them with their size, keeping its own
// settings (its font). Returns `hasAlpha`.
bool TakeDecoded(TBitmap32& bitmap, TBitmap32 decoded, bool hasAlpha);

}  // namespace platform::png
