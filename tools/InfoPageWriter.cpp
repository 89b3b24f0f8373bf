/*
 * Builds the HTML text of an info page and explains why a value cannot stand in a tag. Title,
 * heading and notes go through EscapeHtml, but tag names and values are inserted unchanged, so the
 * caller has to pass each value through TagValueProblem before InfoPageHtml.
 */
#include "tools/InfoPageWriter.h"

namespace publish {

std::optional<std::string> TagValueProblem(std::string_view value) {
  if (value.find('"') != std::string_view::npos)
    return "holds a double quote, which would end the tag value early";
  if (value.find_first_of("\r\n") != std::string_view::npos)
    return "holds a line break; a tag must stand on one line";
  if (value.find('\0') != std::string_view::npos)
    return "holds a byte 0, where the reader stops reading the page";
  // A size of 254 still passes and 255 is refused; an empty value passes every check.
  if (value.size() > kMaxTagValue)
    return "is " + std::to_string(value.size()) + " characters long; a tag value holds at most " +
           std::to_string(kMaxTagValue);
  return std::nullopt;
}

std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Each input character is handled once, so the ampersand of an added reference is not escaped
  // again: "a<b" becomes "a&lt;b".
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string InfoPageHtml(const InfoPage& page) {
  // Besides the tag lines there is only fixed markup without "META NAME" and escaped text
  // without a double quote (which a tag name needs), so the notes cannot smuggle in a tag line.
  std::string html =
      "<!DOCTYPE html>\n"
      "<html>\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<title>" +
      EscapeHtml(page.title) + "</title>\n";
  for (const auto& [name, value] : page.tags)
    html.append("<META NAME=\"").append(name).append("\" CONTENT=\"").append(value).append("\">\n");
  html +=
      "<style>pre { white-space: pre-wrap; font-family: inherit; }</style>\n"
      "</head>\n"
      "<body>\n"
      "<h1>" +
      EscapeHtml(page.heading) + "</h1>\n";
  // Empty notes leave the block out; otherwise pre keeps their line breaks.
  if (!page.notes.empty()) html += "<pre>" + EscapeHtml(page.notes) + "</pre>\n";
  html +=
      "</body>\n"
      "</html>\n";
  return html;
}

}  // namespace publish
