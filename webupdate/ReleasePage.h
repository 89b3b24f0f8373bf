#pragma once
// The signed release statement that an info page carries beside its other tags: which product,
// which version, under which file name, and exactly which bytes, signed by the publisher. The
// component checks it before it downloads anything, so an old signed installer can never be
// offered as new (rollback), replayed under another name, or stretched into endless data.
//
// The statement's tags hold, each within the page's 254-character value limit:
//   wuPlatform       the platform the release is for: "linux-x86_64", "windows-x86_64"
//   wuSize           the update file's size in bytes as served, signature block included (decimal)
//   wuSHA512         SHA-512 of the file without its last 112 bytes (the signature block), which
//                    is the hash its own block signs: 128 lower-case hexadecimal digits
//   wuExpires        optional: "YYYY-MM-DDTHH:MM:SSZ" (UTC); after it the page is refused
//   wuRolloutStart   optional, with wuRolloutHours: when a phased rollout begins (UTC, as above)
//   wuRolloutHours   optional: over how many hours the release reaches every installation
//   wuSignature      Ed25519 (RFC 8032) over the canonical message below: 128 lower-case hex
//
// The canonical message is UTF-8/8-bit text, one "name=value" line each, in this order, every
// line ending with LF (values never hold CR, LF or a double quote: the page format cannot carry
// them); an absent tag is an empty value:
//   OrvoRelease/2
//   product=<wuProduct>
//   version=<wuVersion>
//   platform=<wuPlatform>
//   file=<wuClientSideName, as written on the page>
//   size=<wuSize>
//   sha512=<wuSHA512>
//   expires=<wuExpires>
//   parameters=<wuRunParameters>
//   rollout-start=<wuRolloutStart>
//   rollout-hours=<wuRolloutHours>
// Equivalent to: openssl pkeyutl -sign -rawin -inkey KEY -in MESSAGE.
//
// The first format, "OrvoRelease/1", had no platform, parameters or rollout: its lines were
// product, version, file, size, sha512 and expires. A page without wuPlatform is read as one of
// that format; the launcher refuses it (it takes releases for its own platform only), and the
// component takes it only when it carries no run parameters or rollout, which that format
// leaves unsigned.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"
#include "platform/Text.h"
#include "webupdate/InfoPage.h"

namespace webupdate {

// Every value as written on the page; an absent tag is empty.
struct ReleaseStatement {
  std::string product;
  std::string version;
  std::string platform;
  std::string clientFileName;
  std::string size;
  std::string sha512;
  std::string expires;  // empty: never
  std::string parameters;
  std::string rolloutStart;  // both empty: no phased rollout
  std::string rolloutHours;
};

inline constexpr std::string_view kReleaseMagic = "OrvoRelease/2";
inline constexpr std::string_view kReleaseMagicV1 = "OrvoRelease/1";

// The statement that a page's values make.
ReleaseStatement StatementOf(const InfoValues& page);

// The bytes that the publisher signs: the current format when the statement names a platform,
// the first one when it does not.
std::string CanonicalMessage(const ReleaseStatement& statement);

// Whether a page signed in the first format states something that format leaves unsigned (run
// parameters, a rollout): such a page is refused whatever its signature.
bool HasUnsignedValuesForV1(const ReleaseStatement& statement);

// Whether a page with `expires` (as ParseUtcTime reads it) has expired at `now`. Whole seconds
// on both sides: every time of the format compares right, year 0001 to 9999.
bool HasExpired(std::chrono::sys_seconds expires, std::chrono::sys_seconds now);
// The system clock's present time in whole seconds.
std::chrono::sys_seconds UtcNow();

// A phased rollout as the page states it: its start and its length in hours.
struct Rollout {
  std::chrono::sys_seconds start;
  std::int64_t hours = 0;
};
// The rollout the statement states, nullopt when it states none; a failure when it is malformed
// (one tag without the other, a time or a number that is not one, or hours outside 1..87600).
platform::Result<std::optional<Rollout>> ParseRollout(const ReleaseStatement& statement);
// The share of installations (0 to 1) that a rollout has reached at `now`: none before its
// start, all once its hours have passed, and in between the part of its hours that has passed.
double RolloutShare(const Rollout& rollout, std::chrono::sys_seconds now);
// Whether an installation whose lasting random draw is `draw` (0 <= draw < 1) takes the release
// at `now`: the draws below the share do, so a growing share only ever adds installations.
bool RolloutReaches(const Rollout& rollout, double draw, std::chrono::sys_seconds now);

// Lower-case hexadecimal of the bytes, and back (nullopt unless exactly 2×N lower-case hex
// digits: the signed text is compared as written, so one spelling is canonical).
using platform::ToHex;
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
