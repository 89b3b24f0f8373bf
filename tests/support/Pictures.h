#pragma once
// Pictures for the splash tests, written and read with libpng.

#include <string>

#include "platform/Bitmap32.h"

namespace testsupport {

// Writes `straight` (words with straight, not premultiplied, colours) as an RGBA PNG file.
void WritePng(const std::string& path, const TBitmap32& straight);

// A test background of the given size: opaque light grey on the left, a transparent band on the
// right (the last quarter), and a half-transparent band along the bottom 10 rows.
TBitmap32 TestBackground(int width, int height);

}  // namespace testsupport
