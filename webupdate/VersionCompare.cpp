#include "webupdate/VersionCompare.h"

#include <charconv>
#include <cstdint>

#include "platform/WholeNumber.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace webupdate {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// One component of a dotted version: blanks, an optional sign and digits in the signed 32-bit
// range; anything else reads as 0. Only spaces count as blanks here, unlike in an HTTP header.
std::int32_t ReadComponent(std::string_view text) {
  return platform::ParseInt32(text, platform::LeadingBlanks::Spaces).value_or(0);
}

// Takes the next component off the front of a dotted version (empty when none is left).
std::string_view NextComponent(std::string_view& version) {
  const auto dot = version.find('.');
  const auto component = version.substr(0, dot);
  version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
  return component;
}

}  // namespace

bool IsNewer(TVersionFormat rule, std::string_view installed, std::string_view offered) {
  switch (rule) {
    case vfString:
      return IsNewerString(installed, offered);
    case vfNumber:
      return IsNewerNumber(installed, offered);
    case vfStandard:
      break;
  }
  return IsNewerStandard(installed, offered);
}

bool IsNewerStandard(std::string_view installed, std::string_view offered) {
  // An empty text still has one component, which reads as 0.
  bool installedLeft = true, offeredLeft = true;
  while (installedLeft || offeredLeft) {
    const bool lastInstalled = installed.find('.') == std::string_view::npos;
    const bool lastOffered = offered.find('.') == std::string_view::npos;
    const std::int32_t a = installedLeft ? ReadComponent(NextComponent(installed)) : 0;
    const std::int32_t b = offeredLeft ? ReadComponent(NextComponent(offered)) : 0;
    if (b != a) return b > a;
    installedLeft = installedLeft && !lastInstalled;
    offeredLeft = offeredLeft && !lastOffered;
  }
  return false;
}

bool SameStandardVersion(std::string_view a, std::string_view b) {
  return !IsNewerStandard(a, b) && !IsNewerStandard(b, a);
}

bool IsNewerString(std::string_view installed, std::string_view offered) {
  return offered.compare(installed) > 0;  // char_traits<char>::compare orders bytes unsigned
}

std::optional<double> ParseDecimal(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);

  // Check the shape ourselves: from_chars alone would also take "inf", "nan" and hex forms.
  std::size_t i = 0, digits = 0, dots = 0;
  for (; i < text.size() && (IsDigit(text[i]) || text[i] == '.'); ++i)
    text[i] == '.' ? ++dots : ++digits;
  if (digits == 0 || dots > 1) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t exponentStart = j;
    while (j < text.size() && IsDigit(text[j]))
      ++j;
    if (j == exponentStart) return std::nullopt;
    i = j;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

bool IsNewerNumber(std::string_view installed, std::string_view offered) {
  const auto a = ParseDecimal(installed);
  if (!a) return false;
  const auto b = ParseDecimal(offered);
  return b && *b > *a;
}

}  // namespace webupdate
