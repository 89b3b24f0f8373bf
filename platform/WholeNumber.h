#pragma once
// Signed whole numbers in outside text: a Content-Length header's value and each component of a
// dotted version (ParseDigits of platform/Text.h reads the unsigned ones). Both are signed 32-bit,
// as the component counts bytes and versions in 32 bits.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Text.h"

namespace platform {

// Which blanks may stand before the number.
enum class LeadingBlanks {
  Spaces,         // a version component: " 2" reads as 2, "\t2" as no number
  SpacesAndTabs,  // an HTTP header value, whose optional white space is spaces and tabs
};

// Optional leading blanks, an optional sign, decimal digits, nothing else. nullopt for any other
// text or a value out of the signed 32-bit range.
[[nodiscard]] inline std::optional<std::int32_t> ParseInt32(std::string_view text,
                                                            LeadingBlanks blanks) {
  const std::string_view skipped = blanks == LeadingBlanks::Spaces ? " " : " \t";
  while (!text.empty() && skipped.find(text.front()) != std::string_view::npos)
    text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Digits only from here, so a second sign ("+-5") is no number.
  const auto magnitude = ParseDigits<std::uint32_t>(text);
  const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
  if (!magnitude || *magnitude > limit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*magnitude)
                                            : static_cast<std::int64_t>(*magnitude));
}

}  // namespace platform
