#pragma once
// Pictures for the splash tests, written and read with libpng.

#include <string>

#include "platform/Bitmap32.h"

namespace testsupport {

// Writes the words of `picture` as they are, one RGBA sample each, as a PNG file: a background
// for the launcher holds straight (not premultiplied) colours; a stored picture of the splash
// holds its words.
void WritePng(const std::string& path, const TBitmap32& picture);

// Reads a PNG file of 8-bit RGBA samples back into the words WritePng wrote, whatever they
// mean. Throws std::runtime_error when the file cannot be read.
TBitmap32 ReadPng(const std::string& path);

// A test background of the given size: opaque light grey on the left, a transparent band on the
// right (the last quarter), and a half-transparent band along the bottom 10 rows.
TBitmap32 TestBackground(int width, int height);

// A test background whose chunks are all whole, with matching CRCs, but whose compressed pixels
// name a compression method that does not exist: the structure check at the launcher's start
// passes it, and only decoding it fails.
void WriteUndecodablePng(const std::string& path);

}  // namespace testsupport
