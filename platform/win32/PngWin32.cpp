// PNG decoding with the Windows Imaging Component; Png.cpp makes the surface of the samples.
//
// WIC is asked only for what it does the same everywhere: the samples as the file holds them,
// or their exact widening to 8-bit B, G, R, A (lower depths, grey and palette entries). What
// libpng does in its own way is done here by hand, so that an image loads into the same words as
// on Linux: 16-bit samples are rounded to 8 bits, a tRNS colour key makes its pixels
// transparent, and premultiplication is Png.cpp's, not WIC's (its premultiplied format rounds
// differently).

#include "platform/Png.h"

#include <shlwapi.h>
#include <wincodec.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/PngChunks.h"
#include "platform/PngSamples.h"
#include "platform/win32/ComScope.h"
#include "platform/win32/Win32Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

// A COM interface pointer released with its scope.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* operator->() const { return pointer_; }
  T* Get() const { return pointer_; }
  T** Out() { return &pointer_; }
  void** OutVoid() { return reinterpret_cast<void**>(&pointer_); }

 private:
  T* pointer_ = nullptr;
};

std::string HresultText(HRESULT result) {
  const auto code = static_cast<DWORD>(result);
  std::string text = win32::SystemMessage(code);
  if (text == "error " + std::to_string(code)) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "error 0x%08lX", static_cast<unsigned long>(code));
    text = hex;
  }
  return text;
}

void Check(HRESULT result, const std::string& source) {
  if (FAILED(result)) png::ThrowInvalid(source, HresultText(result));
}

// ---- The pixels ----

// 16 bits to 8 by rounding, as libpng's png_set_scale_16.
std::uint32_t Scale16(std::uint32_t v) {
  return (v * 255 + 32767) / 65535;
}

bool Is(const WICPixelFormatGUID& a, const WICPixelFormatGUID& b) {
  return IsEqualGUID(a, b) != 0;
}

// Whether WIC hands the frame over without an alpha channel, so that a colour key is ours to
// apply. (A decoder that makes the key an alpha channel itself has done the same already.)
bool WithoutAlpha(const WICPixelFormatGUID& format) {
  for (const WICPixelFormatGUID& opaque :
       {GUID_WICPixelFormatBlackWhite, GUID_WICPixelFormat2bppGray, GUID_WICPixelFormat4bppGray,
        GUID_WICPixelFormat8bppGray, GUID_WICPixelFormat16bppGray, GUID_WICPixelFormat24bppBGR,
        GUID_WICPixelFormat24bppRGB, GUID_WICPixelFormat48bppRGB, GUID_WICPixelFormat48bppBGR}) {
    if (Is(format, opaque)) return true;
  }
  return false;
}

// 8 bits and less: WIC widens the samples to B, G, R, A exactly (grey and palette entries
// included), which on a little-endian machine is the word A:R:G:B.
void CopyEightBit(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                  const WICPixelFormatGUID& native, const png::ImageHeader& header,
                  TBitmap32& decoded, const std::string& source) {
  ComPtr<IWICFormatConverter> converter;
  Check(factory->CreateFormatConverter(converter.Out()), source);
  Check(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                              0.0, WICBitmapPaletteTypeCustom),
        source);
  const UINT stride = header.width * 4;
  Check(converter->CopyPixels(nullptr, stride, stride * header.height,
                              reinterpret_cast<BYTE*>(decoded.Bits())),
        source);
  if (!header.colourKey || !WithoutAlpha(native)) return;

  // The key is a sample at the file's depth; compared at 8 bits, it is that sample widened.
  const std::uint32_t largest = (1u << header.depth) - 1;
  std::array<std::uint32_t, 3> key{};
  for (int i = 0; i < 3; ++i) {
    const std::uint16_t sample = header.key[(header.colourType & png::kColourMask) != 0 ? i : 0];
    if (sample > largest) return;  // a key beyond the depth matches nothing
    key[i] = sample * 255 / largest;
  }
  const std::uint32_t keyWord = key[0] << 16 | key[1] << 8 | key[2];
  std::uint32_t* word = decoded.Bits();
  for (const std::uint32_t* end = word + std::size_t{header.width} * header.height; word != end;
       ++word) {
    if ((*word & 0xFFFFFFu) == keyWord) *word &= 0xFFFFFFu;
  }
}

// 16 bits: the samples as the file holds them, rounded here. Some rows at a time, so that no
// second copy of a large image is held.
void CopySixteenBit(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                    const WICPixelFormatGUID& native, const png::ImageHeader& header,
                    TBitmap32& decoded, const std::string& source) {
  int channels = 4;
  IWICBitmapSource* samples = frame;
  ComPtr<IWICFormatConverter> converter;
  if (Is(native, GUID_WICPixelFormat16bppGray)) {
    channels = 1;
  } else if (Is(native, GUID_WICPixelFormat48bppRGB)) {
    channels = 3;
  } else if (!Is(native, GUID_WICPixelFormat64bppRGBA)) {
    Check(factory->CreateFormatConverter(converter.Out()), source);
    Check(converter->Initialize(frame, GUID_WICPixelFormat64bppRGBA, WICBitmapDitherTypeNone,
                                nullptr, 0.0, WICBitmapPaletteTypeCustom),
          source);
    samples = converter.Get();
  }
  const bool keyed = header.colourKey && channels != 4;

  constexpr UINT kBand = 64;
  const UINT stride = header.width * channels * 2;
  std::vector<std::uint16_t> band(std::size_t{stride / 2} * std::min(kBand, header.height));
  for (UINT top = 0; top < header.height; top += kBand) {
    const UINT rows = std::min(kBand, header.height - top);
    const WICRect rect{0, static_cast<INT>(top), static_cast<INT>(header.width),
                       static_cast<INT>(rows)};
    Check(samples->CopyPixels(&rect, stride, stride * rows, reinterpret_cast<BYTE*>(band.data())),
          source);
    const std::uint16_t* in = band.data();
    std::uint32_t* out = decoded.Bits() + std::size_t{top} * header.width;
    for (std::size_t i = 0, count = std::size_t{rows} * header.width; i < count;
         ++i, in += channels) {
      const std::uint16_t red = in[0];
      const std::uint16_t green = channels >= 3 ? in[1] : in[0];
      const std::uint16_t blue = channels >= 3 ? in[2] : in[0];
      std::uint32_t alpha = channels == 4 ? Scale16(in[3]) : 255;
      if (keyed && red == header.key[0] &&
          (channels == 1 || (green == header.key[1] && blue == header.key[2]))) {
        alpha = 0;
      }
      out[i] = alpha << 24 | Scale16(red) << 16 | Scale16(green) << 8 | Scale16(blue);
    }
  }
}

bool Decode(TBitmap32& bitmap, std::span<const std::uint8_t> data, const std::string& source) {
  const png::ImageHeader header = png::ReadImageHeader(data, source);
  if (data.size() > UINT_MAX) png::ThrowInvalid(source, "the file is larger than 4 GiB");

  const win32::ComScope com;
  ComPtr<IWICImagingFactory> factory;
  Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, factory.OutVoid()),
        source);
  ComPtr<IStream> stream;
  *stream.Out() = SHCreateMemStream(data.data(), static_cast<UINT>(data.size()));
  if (stream.Get() == nullptr) png::ThrowInvalid(source, "out of memory");
  // The PNG decoder itself: WIC would take a JPEG or a bitmap file as well.
  ComPtr<IWICBitmapDecoder> decoder;
  Check(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.Out()), source);
  Check(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), source);
  ComPtr<IWICBitmapFrameDecode> frame;
  Check(decoder->GetFrame(0, frame.Out()), source);
  UINT width = 0, height = 0;
  Check(frame->GetSize(&width, &height), source);
  if (width != header.width || height != header.height || width == 0 || height == 0) {
    png::ThrowInvalid(source, "unexpected image size");
  }
  WICPixelFormatGUID native{};
  Check(frame->GetPixelFormat(&native), source);

  TBitmap32 decoded;
  decoded.SetSize(static_cast<int>(width), static_cast<int>(height));
  if (header.depth == 16) {
    CopySixteenBit(factory.Get(), frame.Get(), native, header, decoded, source);
  } else {
    CopyEightBit(factory.Get(), frame.Get(), native, header, decoded, source);
  }
  return png::TakeDecoded(bitmap, std::move(decoded), header.hasAlpha);
}

[[noreturn]] void ThrowCannotOpen(const std::string& path, DWORD error) {
  const std::wstring wide = win32::Wide(path);
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length > full.size()) {
    full.resize(length);
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  }
  const std::string shown =
      length != 0 && length < full.size() ? win32::PortablePath({full.data(), length}) : path;
  throw std::runtime_error("Cannot open file \"" + shown + "\". " + win32::SystemMessage(error));
}

}  // namespace

bool LoadPng(TBitmap32& bitmap, const std::string& path) {
  // A folder cannot be opened as a file here (ERROR_ACCESS_DENIED): an open error, as on Linux.
  win32::UniqueHandle file(CreateFileW(win32::Wide(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) ThrowCannotOpen(path, GetLastError());
  const std::string source = png::FileSource(path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size))
    png::ThrowInvalid(source, win32::SystemMessage(GetLastError()));
  if (static_cast<std::uint64_t>(size.QuadPart) > UINT_MAX) {
    png::ThrowInvalid(source, "the file is larger than 4 GiB");
  }

  // Read whole: WIC reads the image from memory, and a background is small.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!ReadFile(file.Get(), bytes.data() + done, chunk, &read, nullptr)) {
      png::ThrowInvalid(source, win32::SystemMessage(GetLastError()));
    }
    if (read == 0) break;  // the file shrank meanwhile
    done += read;
  }
  bytes.resize(done);
  return Decode(bitmap, bytes, source);
}

bool LoadPngFromMemory(TBitmap32& bitmap, std::span<const std::uint8_t> data) {
  return Decode(bitmap, data, png::kMemorySource);
}

}  // namespace platform
