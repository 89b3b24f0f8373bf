// PNG decoding with libpng; Png.cpp makes the surface of the samples.

#include "platform/Png.h"

#include <png.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/PngChunks.h"
#include "platform/PngSamples.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

// libpng's low-level reader: unlike its simplified one it leaves the samples as the file holds
// them (no gamma or colour-space conversion of 16-bit images or of images with a gAMA chunk).
// It reports errors by longjmp; the message is kept here, and the frames it jumps over (libpng's
// and our callbacks) hold no C++ objects.
struct ReadState {
  std::span<const uint8_t> data;  // the image in memory; unused for a file
  size_t offset = 0;
  char message[160] = "";
};

void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

// A damaged ancillary chunk is skipped; the image itself is what counts.
void OnWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  if (state->data.size() - state->offset < length) png_error(png, "unexpected end of data");
  std::memcpy(out, state->data.data() + state->offset, length);
  state->offset += length;
}

// Frees libpng's reader state on every path out, errors included.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Reader() = default;
  ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
};

// Reads the header and asks for 8-bit B, G, R, A samples, which are the word A:R:G:B on a
// little-endian machine. 16-bit samples are scaled by rounding: round(v / 257), which is
// (v * 255 + 32767) / 65535. False on a libpng error.
bool ReadHeader(png_structp png, png_infop info, bool& hasAlpha) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const png_byte colourType = png_get_color_type(png, info);
  const bool transparentEntry = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparentEntry;
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_scale_16(png);
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if (!hasAlpha) png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  if (std::endian::native == std::endian::little) png_set_bgr(png);
  if (std::endian::native == std::endian::big) png_set_swap_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool ReadPixels(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Decodes the image from the source set up on `reader` and moves it into `bitmap`.
bool Decode(TBitmap32& bitmap, Reader& reader, ReadState& state, const std::string& source) {
  bool hasAlpha = false;
  if (!ReadHeader(reader.png, reader.info, hasAlpha)) png::ThrowInvalid(source, state.message);
  const png_uint_32 width = png_get_image_width(reader.png, reader.info);
  const png_uint_32 height = png_get_image_height(reader.png, reader.info);
  png::CheckSize(width, height, source);
  if (png_get_rowbytes(reader.png, reader.info) != size_t{width} * 4) {
    png::ThrowInvalid(source, "unexpected sample layout");
  }

  TBitmap32 decoded;
  decoded.SetSize(static_cast<int>(width), static_cast<int>(height));
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = reinterpret_cast<png_bytep>(decoded.Bits() + size_t{y} * width);
  if (!ReadPixels(reader.png, rows.data())) png::ThrowInvalid(source, state.message);
  return png::TakeDecoded(bitmap, std::move(decoded), hasAlpha);
}

// A reader whose errors and warnings go to `state`.
void Open(Reader& reader, ReadState& state, const std::string& source) {
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &OnError, &OnWarning);
  if (reader.png != nullptr) reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) png::ThrowInvalid(source, "out of memory");
}

[[noreturn]] void ThrowCannotOpen(const std::string& path, int error) {
  std::error_code ignored;
  const std::filesystem::path full = std::filesystem::absolute(path, ignored);
  throw std::runtime_error("Cannot open file \"" + (full.empty() ? path : full.string()) + "\". " +
                           std::generic_category().message(error));
}

}  // namespace

bool LoadPng(TBitmap32& bitmap, const std::string& path) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "rbe"), &fclose);
  if (!file) ThrowCannotOpen(path, errno);
  // fopen accepts a folder on Linux; refuse it here as an open error rather than a read error.
  struct stat status {};
  if (fstat(fileno(file.get()), &status) != 0) ThrowCannotOpen(path, errno);
  if (S_ISDIR(status.st_mode)) ThrowCannotOpen(path, EISDIR);

  const std::string source = png::FileSource(path);
  ReadState state;
  Reader reader;
  Open(reader, state, source);
  png_init_io(reader.png, file.get());
  return Decode(bitmap, reader, state, source);
}

bool LoadPngFromMemory(TBitmap32& bitmap, std::span<const uint8_t> data) {
  const std::string source = png::kMemorySource;
  // libpng allocates a chunk's stated length before it reads the chunk: a chunk that claims more
  // than the data holds could ask for gigabytes, and is a damaged file whatever it says.
  for (std::size_t at = png::kSignature.size(); data.size() >= at + 8;) {
    const std::size_t length = png::Be32(data.data() + at);
    if (length > data.size() - at - 8) png::ThrowInvalid(source, "the file ends inside a chunk");
    at += length + 12;
  }
  ReadState state;
  state.data = data;
  Reader reader;
  Open(reader, state, source);
  png_set_read_fn(reader.png, &state, &ReadFromMemory);
  return Decode(bitmap, reader, state, source);
}

}  // namespace platform
