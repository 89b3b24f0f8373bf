// The info page's readable text on arbitrary bytes: it must end, and what it gives is UTF-8 with
// no NUL, never longer than three bytes for each byte of the page (Windows-1252's widest).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "webupdate/info/PageText.h"

namespace {

// Whether `text` is UTF-8: lead bytes with their continuation bytes, nothing cut short.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const std::string text = ReadablePageText(page);
  if (text.size() > 3 * page.size() + 3) __builtin_trap();
  if (text.find('\0') != std::string::npos || !IsUtf8(text)) __builtin_trap();
  return 0;
}
