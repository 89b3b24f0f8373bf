// The chunks of a PNG file before its pixels (platform/PngChunks.h), read as libpng reads them, on
// every system: damaged files, cut ones, and the tRNS chunks that decide transparency. Each whole
// image is also decoded, and the decoder (libpng on Linux, WIC on Windows) must agree.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Bitmap32.h"
#include "platform/Png.h"
#include "platform/PngChunks.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the most significant byte first, the order of PNG's lengths, sizes and CRCs and of
// zlib's Adler-32: 258 becomes 0, 0, 1, 2.
void Put32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk with its length and CRC; `crcDelta` damages the CRC.
Bytes Chunk(const std::string& type, const Bytes& data, std::uint32_t crcDelta = 0) {
  Bytes out;
  Put32(out, static_cast<std::uint32_t>(data.size()));
  Bytes typeAndData(type.begin(), type.end());
  typeAndData.insert(typeAndData.end(), data.begin(), data.end());
  out.insert(out.end(), typeAndData.begin(), typeAndData.end());
  // The CRC covers the type and the data but not the length. A `crcDelta` of 1 gives a value one
  // off and leaves the rest of the chunk intact.
  Put32(out, platform::png::ChunkCrc(typeAndData) + crcDelta);
  return out;
}

Bytes Ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t type) {
  Bytes data;
  Put32(data, width);
  Put32(data, height);
  // Compression, filter and interlace methods 0 complete the 13 data bytes. With 12 bytes of
  // length, type and CRC the chunk takes 25, so what follows it in a file starts at byte 8 + 25 =
  // 33.
  data.insert(data.end(), {depth, type, 0, 0, 0});
  return Chunk("IHDR", data);
}

// The pixels of a 1 x 1 image whose samples are all zero, stored uncompressed in a zlib stream.
Bytes Idat(std::uint8_t depth, std::uint8_t type) {
  // Samples per pixel by colour type: grey (0) and palette index (3) have one, RGB (2) three, grey
  // with alpha (4) two and RGBA (6) four.
  const int channels = type == 0 || type == 3 ? 1 : type == 2 ? 3 : type == 4 ? 2 : 4;
  // One filter byte, then the samples' bits rounded up to whole bytes: 8-bit RGBA gives 1 + (32 +
  // 7) / 8 = 5, 16-bit RGB 1 + (48 + 7) / 8 = 7.
  const std::size_t row = 1 + (static_cast<std::size_t>(channels) * depth + 7) / 8;
  Bytes stream = {0x78, 0x01, 0x01};  // zlib header; one final stored block
  // A stored block gives its length in two bytes, low byte first, then the complement of both. A
  // row is at most 9 bytes here, so the high byte is 0 and its complement 0xFF: a row of 2 writes
  // 02 00 FD FF.
  stream.push_back(static_cast<std::uint8_t>(row));
  stream.push_back(0);
  stream.push_back(static_cast<std::uint8_t>(~row));
  stream.push_back(0xFF);
  stream.insert(stream.end(), row, 0);                       // filter 0, zero samples
  // The low half starts at 1 and zero bytes leave it there; the high half adds the low one for
  // each byte and ends at the row's length: 5 bytes give 0x00050001.
  Put32(stream, static_cast<std::uint32_t>(row) << 16 | 1);  // Adler-32 of `row` zero bytes
  return Chunk("IDAT", stream);
}

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Adds nothing but the signature, so a test can leave out IHDR or IEND or put the chunks in a
// wrong order.
Bytes File(std::initializer_list<Bytes> chunks) {
  Bytes out = kSignature;
  for (const Bytes& chunk : chunks)
    out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// A whole 1 x 1 image of `depth` and colour `type` with `extra` chunks between IHDR and IDAT.
Bytes Image(std::uint8_t depth, std::uint8_t type, std::initializer_list<Bytes> extra = {}) {
  Bytes out = File({Ihdr(1, 1, depth, type)});
  for (const Bytes& chunk : extra)
    out.insert(out.end(), chunk.begin(), chunk.end());
  for (const Bytes& chunk : {Idat(depth, type), Chunk("IEND", {})})
    out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

const Bytes kTwoEntries = Chunk("PLTE", {0, 0, 0, 255, 255, 255});

struct Expected {
  bool hasAlpha;
  bool colourKey = false;
  // The transparent colour as 16-bit samples. A grey key uses the first and leaves the others 0;
  // the data bytes 1, 2 read as 0x0102.
  std::array<std::uint16_t, 3> key{};
};

TEST(PngChunks, TransparencyIsWhatLibpngTakesFromTheChunks) {
  // A tRNS that is passed over for its length, CRC or place leaves the next one in force: a
  // damaged key of 7 before an intact 9 gives 9, while of two intact keys the first counts.
  const struct {
    const char* name;
    Bytes file;
    Expected header;
  } cases[] = {
      {"RGBA", Image(8, 6), {true}},
      {"grey and alpha", Image(8, 4), {true}},
      {"RGB", Image(8, 2), {false}},
      {"a palette", Image(8, 3, {kTwoEntries}), {false}},
      {"a palette with one transparent entry",
       Image(8, 3, {kTwoEntries, Chunk("tRNS", {0})}),
       {true}},
      {"a palette with a value for each entry",
       Image(8, 3, {kTwoEntries, Chunk("tRNS", {0, 128})}),
       {true}},
      {"a palette with more values than entries",
       Image(8, 3, {kTwoEntries, Chunk("tRNS", {0, 0, 0})}),
       {false}},
      {"a palette with an empty tRNS", Image(8, 3, {kTwoEntries, Chunk("tRNS", {})}), {false}},
      {"a palette's tRNS before its PLTE", Image(8, 3, {Chunk("tRNS", {0}), kTwoEntries}), {false}},
      {"a grey colour key", Image(8, 0, {Chunk("tRNS", {0, 7})}), {true, true, {7, 0, 0}}},
      {"an RGB colour key",
       Image(16, 2, {Chunk("tRNS", {1, 2, 3, 4, 5, 6})}),
       {true, true, {0x0102, 0x0304, 0x0506}}},
      {"an RGB key of a grey's length", Image(8, 2, {Chunk("tRNS", {0, 7})}), {false}},
      {"a key with a damaged CRC", Image(8, 0, {Chunk("tRNS", {0, 7}, 1)}), {false}},
      {"a damaged key, then an intact one",
       Image(8, 0, {Chunk("tRNS", {0, 7}, 1), Chunk("tRNS", {0, 9})}),
       {true, true, {9, 0, 0}}},
      {"a second key is not read",
       Image(8, 0, {Chunk("tRNS", {0, 7}), Chunk("tRNS", {0, 9})}),
       {true, true, {7, 0, 0}}},
      {"a key of the wrong length leaves room for a right one",
       Image(8, 0, {Chunk("tRNS", {0, 7, 0, 0}), Chunk("tRNS", {0, 9})}),
       {true, true, {9, 0, 0}}},
      {"a palette's tRNS before its PLTE leaves room for one after it",
       Image(8, 3, {Chunk("tRNS", {0}), kTwoEntries, Chunk("tRNS", {0})}),
       {true}},
      {"RGBA's tRNS changes nothing", Image(8, 6, {Chunk("tRNS", {0, 0, 0, 0, 0, 0})}), {true}},
      {"an ancillary chunk before",
       Image(8, 0, {Chunk("tEXt", {'a', 0, 'b'}), Chunk("tRNS", {0, 7})}),
       {true, true, {7, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::png::ImageHeader header = platform::png::ReadImageHeader(c.file, "in memory");
    EXPECT_EQ(header.width, 1u);
    EXPECT_EQ(header.height, 1u);
    EXPECT_EQ(header.hasAlpha, c.header.hasAlpha);
    EXPECT_EQ(header.colourKey, c.header.colourKey);
    EXPECT_EQ(header.key, c.header.key);
    // The system's decoder reads the same file to the same answer.
    TBitmap32 bitmap;
    try {
      EXPECT_EQ(platform::LoadPngFromMemory(bitmap, c.file), c.header.hasAlpha);
      EXPECT_EQ(bitmap.Width(), 1);
      EXPECT_EQ(bitmap.Height(), 1);
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(PngChunks, DamagedFilesAreRefusedOrReadAsFarAsTheyGo) {
  Bytes cutInIhdr = File({Ihdr(1, 1, 8, 6)});
  cutInIhdr.resize(cutInIhdr.size() - 1);
  Bytes tooLong = File({Ihdr(1, 1, 8, 0), Chunk("tRNS", {0, 7})});
  // Byte 33 starts the tRNS chunk and byte 36 is the low byte of its length. Three data bytes and
  // a CRC need 7 bytes after the type, and the file has 6.
  tooLong[33 + 3] = 3;  // tRNS says 3 bytes: its CRC is then cut off the file's end
  Bytes hugeLength = File({Ihdr(1, 1, 8, 0)});
  // In 32 bits this length plus the chunk's 12 other bytes would wrap to 11, so a reader has to
  // compare it with the bytes left instead of adding first.
  hugeLength.insert(hugeLength.end(), {0xFF, 0xFF, 0xFF, 0xFF, 't', 'R', 'N', 'S', 0, 7});
  Bytes shortIhdr = kSignature;
  // One data byte too few, under a matching CRC. The 8 bytes added below make the file 40 bytes
  // long, more than the 33 that a whole IHDR needs, so the chunk's own length is what must be
  // refused.
  const Bytes shortened = Chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0});
  shortIhdr.insert(shortIhdr.end(), shortened.begin(), shortened.end());
  shortIhdr.insert(shortIhdr.end(), 8, 0);
  const auto size = [](std::uint32_t width, std::uint32_t height) {
    // There is no IDAT: the header is read without the pixels, so even 16384 x 16384 costs no
    // memory here.
    return File({Ihdr(width, height, 8, 6), Chunk("IEND", {})});
  };
  const struct {
    const char* name;
    Bytes file;
    std::optional<std::string> error;  // the message, else the header is read
    bool hasAlpha = false;
  } cases[] = {
      {"nothing", {}, "Invalid PNG image in memory: not a PNG file"},
      {"text",
       {'<', 'h', 't', 'm', 'l', '>', '\n', '\n'},
       "Invalid PNG image in memory: not a PNG file"},
      {"a signature cut short",
       {0x89, 'P', 'N', 'G'},
       "Invalid PNG image in memory: not a PNG file"},
      {"the signature alone", kSignature, "Invalid PNG image in memory: missing IHDR"},
      {"IHDR cut short", cutInIhdr, "Invalid PNG image in memory: missing IHDR"},
      {"IHDR of 12 bytes", shortIhdr, "Invalid PNG image in memory: missing IHDR"},
      {"another chunk first", File({Chunk("tEXt", Bytes(13, 'a')), Ihdr(1, 1, 8, 6)}),
       "Invalid PNG image in memory: missing IHDR"},
      {"too wide", size(16385, 1),
       "PNG image in memory is too large: 16385 x 1 pixels (at most 16384 in each direction)"},
      {"too tall", size(1, 4294967295u),
       "PNG image in memory is too large: 1 x 4294967295 pixels (at most 16384 in each "
       "direction)"},
      {"the largest size", size(16384, 16384), std::nullopt, true},
      {"IHDR alone, no end", File({Ihdr(1, 1, 8, 6)}), std::nullopt, true},
      {"a chunk longer than the file", tooLong, std::nullopt, false},
      {"a chunk of 4 GiB", hugeLength, std::nullopt, false},
      {"tRNS after the pixels is not read",
       File({Ihdr(1, 1, 8, 0), Idat(8, 0), Chunk("tRNS", {0, 7}), Chunk("IEND", {})}), std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const platform::png::ImageHeader header = platform::png::ReadImageHeader(c.file, "in memory");
      EXPECT_FALSE(c.error) << "read without an error";
      EXPECT_EQ(header.hasAlpha, c.hasAlpha);
    } catch (const std::runtime_error& e) {
      // A row without a message holds an empty optional, so an unexpected exception fails the
      // comparison and shows its text.
      EXPECT_EQ(std::optional<std::string>(e.what()), c.error);
    }
  }
}

}  // namespace
