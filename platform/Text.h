#pragma once
// The byte-text rules that every layer shares. Texts are 8-bit; letter case folds and character
// classes are ASCII only, so no result depends on the user's locale (GTK sets one, and a
// locale's tolower can fold "I" to a dotless i).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr wchar_t AsciiLower(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}
constexpr bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsAsciiAlnum(char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c);
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}
// Where `needle` first occurs in `text`, letter case aside; npos when it does not.
std::size_t FindNoCase(std::string_view text, std::string_view needle);
std::string LowerCase(std::string_view text);

// Decimal digits only, at least one, and a value that `Number` holds; nullopt for anything else
// (no sign, no blanks).
template <class Number>
std::optional<Number> ParseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<Number>::max());
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kLargest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return static_cast<Number>(value);
}

// A hexadecimal digit's value, either letter case; nullopt for any other character.
constexpr std::optional<std::uint8_t> HexValue(char c) {
  if (IsAsciiDigit(c)) return static_cast<std::uint8_t>(c - '0');
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}
// Two hexadecimal digits per byte, lower case.
std::string ToHex(std::span<const std::uint8_t> bytes);

// Every byte up to the space, from DEL on, and each of `alsoEncoded` as "%XX" (upper case).
std::string PercentEncode(std::string_view text, std::string_view alsoEncoded = {});
// Each "%XX" back to its byte; a "%" without two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view text);

}  // namespace platform
