/*
 * Searches, lower-cases and converts byte strings to and from hexadecimal and percent escapes,
 * using the ASCII folding and digit values of Text.h. Both encoders share one helper and differ in
 * the digit table they pass.
 */
#include "platform/Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

std::size_t FindNoCase(std::string_view text, std::string_view needle) {
  const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                 [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
  // An empty needle is found at 0 even in an empty text, where the search returns the end just as
  // for a miss.
  return found == text.end() && !needle.empty() ? std::string_view::npos
                                                : static_cast<std::size_t>(found - text.begin());
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = AsciiLower(c);
  return lower;
}

namespace {

void AppendHexByte(std::string& text, std::uint8_t byte, const char* digits) {
  text += digits[byte >> 4];
  text += digits[byte & 0xf];
}

}  // namespace

std::string ToHex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes)
    AppendHexByte(text, byte, "0123456789abcdef");
  return text;
}

std::string PercentEncode(std::string_view text, std::string_view alsoEncoded) {
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // A "%" passes unchanged unless alsoEncoded holds it; "%41" would then decode to "A".
    if (byte <= 0x20 || byte >= 0x7f || alsoEncoded.find(c) != std::string_view::npos) {
      encoded += '%';
      AppendHexByte(encoded, byte, "0123456789ABCDEF");
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool escape = text[i] == '%' && i + 2 < text.size();
    const auto high = escape ? HexValue(text[i + 1]) : std::nullopt;
    const auto low = high ? HexValue(text[i + 2]) : std::nullopt;
    // Set only when both digits are valid: "%2F" gives 2 << 4 | 15 = 47, a slash.
    if (low) {
      decoded += static_cast<char>(*high << 4 | *low);
      // The loop's own step passes the third character. Decoded bytes are not read again: "%2541"
      // becomes "%41".
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace platform
