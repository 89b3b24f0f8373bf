#pragma once
// The signed release statement that an info page carries beside its other tags: which product,
// which version, under which file name, and exactly which bytes, signed by the publisher. The
// component checks it before it downloads anything, so an old signed installer can never be
// offered as new (rollback), replayed under another name, or stretched into endless data.
//
// The statement's tags hold, each within the page's 254-character value limit:
//   wuSize       the update file's size in bytes as served, signature block included (decimal)
//   wuSHA512     SHA-512 of the file without its last 112 bytes (the signature block), which is
//                the hash its own block signs: 128 lower-case hexadecimal digits
//   wuExpires    optional: "YYYY-MM-DDTHH:MM:SSZ" (UTC); after it the page is refused
//   wuSignature  Ed25519 (RFC 8032) over the canonical message below: 128 lower-case hex digits
//
// The canonical message is UTF-8/8-bit text, one "name=value" line each, in this order, every
// line ending with LF (values never hold CR, LF or a double quote: the page format cannot carry
// them):
//   OrvoRelease/1
//   product=<wuProduct>
//   version=<wuVersion>
//   file=<wuClientSideName, as written on the page>
//   size=<wuSize>
//   sha512=<wuSHA512>
//   expires=<wuExpires, or nothing>
// Equivalent to: openssl pkeyutl -sign -rawin -inkey KEY -in MESSAGE.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace webupdate {

struct ReleaseStatement {
  std::string product;
  std::string version;
  std::string clientFileName;
  std::string size;     // as written on the page
  std::string sha512;   // as written on the page
  std::string expires;  // as written on the page; empty: never
};

inline constexpr std::string_view kReleaseMagic = "OrvoRelease/1";

// The bytes that the publisher signs.
std::string CanonicalMessage(const ReleaseStatement& statement);

// Lower-case hexadecimal of the bytes, and back (nullopt unless exactly 2×N hex digits).
std::string ToHex(const std::uint8_t* bytes, std::size_t size);
template <std::size_t N>
std::string ToHex(const std::array<std::uint8_t, N>& bytes) {
  return ToHex(bytes.data(), N);
}
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> FromHex(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" as a point in time; nullopt for any other text or an invalid date.
std::optional<std::chrono::sys_seconds> ParseUtcTime(std::string_view text);
// The same format for a point in time.
std::string FormatUtcTime(std::chrono::sys_seconds time);

// A size as written on the page: decimal digits only, at least one, within 1..2^31-1 (the
// transfer counts bytes in 32 bits).
std::optional<std::int32_t> ParseSize(std::string_view text);

// ---- template definition ----

std::optional<std::uint8_t> HexDigit(char c);

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> FromHex(std::string_view text) {
  if (text.size() != 2 * N) return std::nullopt;
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto high = HexDigit(text[2 * i]);
    const auto low = HexDigit(text[2 * i + 1]);
    if (!high || !low) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  return bytes;
}

}  // namespace webupdate
