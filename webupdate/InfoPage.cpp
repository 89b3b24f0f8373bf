#include "webupdate/InfoPage.h"

#include <algorithm>

#include "platform/Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace webupdate {
namespace {

// A name or value ends before a double quote that must lie within this many characters,
// counted from its own first character: so it has at most 254.
constexpr std::size_t kValueWindow = 255;

std::string QuotedFrom(std::string_view line, std::size_t start) {
  if (start >= line.size()) return {};
  const auto window = line.substr(start, kValueWindow);
  const auto quote = window.find('"');
  return quote == std::string_view::npos ? std::string() : std::string(window.substr(0, quote));
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

std::string ExtractTagName(std::string_view line) {
  const auto meta = line.find("META NAME");
  if (meta == std::string_view::npos) return {};
  return QuotedFrom(line, meta + 11);  // after META NAME and normally `="`
}

std::string ExtractContent(std::string_view line) {
  const auto content = platform::FindNoCase(line, "CONTENT=");
  if (content == std::string_view::npos) return {};
  return QuotedFrom(line, content + 9);  // after CONTENT= and normally `"`
}

InfoValues ParseInfoLines(const std::vector<std::string>& lines, const TagNames& names) {
  InfoValues values;
  // Each name is compared on its own: two names that are equal both receive the value.
  const std::pair<const std::string*, std::string*> slots[] = {
      {&names.author, &values.author},
      {&names.email, &values.email},
      {&names.clientFileName, &values.clientFileName},
      {&names.download, &values.download},
      {&names.productName, &values.productName},
      {&names.redirection, &values.redirection},
      {&names.runParameters, &values.runParameters},
      {&names.version, &values.version},
      {&names.size, &values.size},
      {&names.sha512, &values.sha512},
      {&names.expires, &values.expires},
      {&names.signature, &values.signature},
      {&names.platform, &values.platform},
      {&names.rolloutStart, &values.rolloutStart},
      {&names.rolloutHours, &values.rolloutHours},
  };
  for (const auto& line : lines) {
    if (line.find("META NAME") == std::string::npos) continue;
    const std::string name = ExtractTagName(line);
    for (const auto& [tag, value] : slots) {
      if (name == *tag) *value = ExtractContent(line);
    }
  }
  return values;
}

}  // namespace webupdate
