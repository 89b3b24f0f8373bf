#pragma once
// Whether an offered version is newer than the installed one, under three rules.

#include <cstdint>
#include <optional>
#include <string_view>

// How a product's versions compare.
enum TVersionFormat : std::uint8_t {
  vfStandard = 0,  // dotted whole numbers, compared component by component
  vfString = 1,    // ordinal text comparison
  vfNumber = 2,    // decimal numbers
};

namespace webupdate {

// Whether `offered` is newer than `installed` under `rule`: one of the three below.
[[nodiscard]] bool IsNewer(TVersionFormat rule, std::string_view installed,
                           std::string_view offered);

// Dotted whole numbers compared component by component; a component that is not a signed
// 32-bit number counts as 0, and a missing one as 0 (so 1.2.1 is newer than 1.2).
[[nodiscard]] bool IsNewerStandard(std::string_view installed, std::string_view offered);

// Whether two dotted versions are the same by that rule: neither is newer (2.0 is 2.0.0.0).
[[nodiscard]] bool SameStandardVersion(std::string_view a, std::string_view b);

// Ordinal byte comparison: newer when the offered text sorts after the installed one.
[[nodiscard]] bool IsNewerString(std::string_view installed, std::string_view offered);

// Decimal numbers with "." as the separator whatever the locale; false when either text is
// not a number.
[[nodiscard]] bool IsNewerNumber(std::string_view installed, std::string_view offered);

// Reads a decimal number: optional leading blanks, an optional sign, digits with at most one
// ".", an optional exponent; nothing else.
[[nodiscard]] std::optional<double> ParseDecimal(std::string_view text);

}  // namespace webupdate
