// The readable text of an info page for a form that shows text rather than a browser (the
// Windows dialog's rich edit control). The page comes from the network: every byte is read with
// its bounds checked, in one pass, whatever the markup.

#include "webupdate/info/PageText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

#include "platform/Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace {

using platform::EqualsNoCase;
using platform::IsAsciiAlnum;
using platform::IsAsciiAlpha;
using platform::StartsWithNoCase;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are no UTF-8.
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// Windows-1252, the usual encoding of pages that are not UTF-8; bytes 0x80 to 0x9F differ from
// Latin-1 (the undefined ones become U+FFFD).
std::string FromWindows1252(std::string_view text) {
  static constexpr std::array<char16_t, 32> kHigh = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    AppendUtf8(out, c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c);
  }
  return out;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The named character references that release notes use; others stay as they are written.
std::optional<char32_t> NamedEntity(std::string_view name) {
  static constexpr std::pair<std::string_view, char32_t> kEntities[] = {
      {"amp", U'&'},     {"lt", U'<'},       {"gt", U'>'},      {"quot", U'"'},
      {"apos", U'\''},   {"nbsp", 0xA0},     {"copy", 0xA9},    {"reg", 0xAE},
      {"trade", 0x2122}, {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013},
      {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"ldquo", 0x201C}, {"rdquo", 0x201D},
      {"laquo", 0xAB},   {"raquo", 0xBB},    {"bull", 0x2022},  {"middot", 0xB7},
      {"euro", 0x20AC},  {"pound", 0xA3},    {"cent", 0xA2},    {"yen", 0xA5},
      {"sect", 0xA7},    {"deg", 0xB0},      {"plusmn", 0xB1},  {"times", 0xD7},
      {"divide", 0xF7},  {"para", 0xB6},     {"larr", 0x2190},  {"rarr", 0x2192},
      {"auml", 0xE4},    {"ouml", 0xF6},     {"uuml", 0xFC},    {"Auml", 0xC4},
      {"Ouml", 0xD6},    {"Uuml", 0xDC},     {"szlig", 0xDF},   {"eacute", 0xE9},
      {"egrave", 0xE8},  {"ecirc", 0xEA},    {"aacute", 0xE1},  {"agrave", 0xE0},
      {"acirc", 0xE2},   {"ccedil", 0xE7},   {"ntilde", 0xF1},  {"oacute", 0xF3},
      {"iacute", 0xED},  {"uacute", 0xFA},   {"Eacute", 0xC9},  {"aring", 0xE5},
      {"oslash", 0xF8},  {"aelig", 0xE6}};
  for (const auto& [entity, c] : kEntities)
    if (entity == name) return c;
  return std::nullopt;
}

// The character reference at the start of `text` (which begins with "&"), and its length; none
// when it is no reference the dialog knows.
std::optional<std::pair<char32_t, std::size_t>> CharacterReference(std::string_view text) {
  std::size_t i = 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digitsStart = i;
    std::uint32_t value = 0;
    while (i < text.size() && i - digitsStart < 8) {
      const char c = text[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      ++i;
    }
    if (i == digitsStart) return std::nullopt;
    if (i < text.size() && text[i] == ';') ++i;
    // Nothing that is no character: NUL, surrogates and beyond Unicode show as U+FFFD.
    const bool valid = value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    return std::pair{valid ? static_cast<char32_t>(value) : char32_t{0xFFFD}, i};
  }
  while (i < text.size() && i < 12 && IsAsciiAlnum(text[i]))
    ++i;
  if (i >= text.size() || text[i] != ';') return std::nullopt;
  const auto c = NamedEntity(text.substr(1, i - 1));
  if (!c) return std::nullopt;
  return std::pair{*c, i + 1};
}

// Readable text as it is made from the page: blanks collapse, and line and paragraph breaks are
// kept until the next text, so that none ends up at the start or the end.
class TextBuilder {
 public:
  void Character(char c) {
    if (preformatted_) {
      if (c == '\r') {
        lastWasReturn_ = true;
        c = '\n';
      } else if (c == '\n' && lastWasReturn_) {
        lastWasReturn_ = false;
        return;  // the second half of CR LF
      } else {
        lastWasReturn_ = false;
      }
      // A line break right after <pre> is not part of the text.
      if (skipNewline_ && c == '\n') {
        skipNewline_ = false;
        return;
      }
      skipNewline_ = false;
      Flush(false);
      text_ += c;
      return;
    }
    if (IsBlank(c)) {
      if (separator_ == 0) separator_ = ' ';
      return;
    }
    Flush(true);
    text_ += c;
  }
  void Code(char32_t c) {
    std::string utf8;
    AppendUtf8(utf8, c);
    for (const char byte : utf8)
      Character(byte);
  }
  // A block's start or end: a line (1) or a paragraph (2) break, merged with those before it.
  void Break(int lines) { breaks_ = std::max(breaks_, lines); }
  // <br>: one more line break.
  void LineBreak() { ++breaks_; }
  void Tab() { separator_ = '\t'; }
  void Preformatted(bool on) {
    preformatted_ = on;
    skipNewline_ = on;
    lastWasReturn_ = false;
  }
  std::string Finish() {
    while (!text_.empty() && IsBlank(text_.back()))
      text_.pop_back();
    return std::move(text_);
  }

 private:
  void Flush(bool withSeparator) {
    if (breaks_ > 0) {
      if (!text_.empty()) text_.append(static_cast<std::size_t>(breaks_), '\n');
      breaks_ = 0;
    } else if (withSeparator && separator_ != 0 && !text_.empty() && text_.back() != '\n') {
      text_ += separator_;
    }
    separator_ = 0;
  }

  std::string text_;
  int breaks_ = 0;
  char separator_ = 0;  // a blank or a cell's tab waiting for the next text
  bool preformatted_ = false;
  bool skipNewline_ = false;
  bool lastWasReturn_ = false;
};

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return EqualsNoCase(name, n); });
}

// The end of the tag that starts at `start` ("<"): the position after its ">", with quoted
// attribute values skipped.
std::size_t TagEnd(std::string_view page, std::size_t start) {
  std::size_t i = start + 1;
  while (i < page.size() && page[i] != '>') {
    if (page[i] == '=') {
      ++i;
      while (i < page.size() && IsBlank(page[i]))
        ++i;
      if (i < page.size() && (page[i] == '"' || page[i] == '\'')) {
        const std::size_t close = page.find(page[i], i + 1);
        if (close == std::string_view::npos) return page.size();
        i = close + 1;
      }
      continue;
    }
    ++i;
  }
  return std::min(page.size(), i + 1);
}

std::string HtmlText(std::string_view page) {
  TextBuilder text;
  std::size_t i = 0;
  while (i < page.size()) {
    const char c = page[i];
    if (c == '&') {
      if (const auto reference = CharacterReference(page.substr(i))) {
        text.Code(reference->first);
        i += reference->second;
      } else {
        text.Character(c);
        ++i;
      }
      continue;
    }
    const char next = i + 1 < page.size() ? page[i + 1] : '\0';
    if (c != '<' || !(IsAsciiAlpha(next) || next == '/' || next == '!' || next == '?')) {
      text.Character(c);
      ++i;
      continue;
    }
    if (page.substr(i).starts_with("<!--")) {
      const std::size_t end = page.find("-->", i + 4);
      i = end == std::string_view::npos ? page.size() : end + 3;
      continue;
    }
    if (next == '!' || next == '?') {  // a declaration or a processing instruction
      const std::size_t end = page.find('>', i);
      i = end == std::string_view::npos ? page.size() : end + 1;
      continue;
    }
    const bool closing = next == '/';
    std::size_t nameEnd = i + (closing ? 2 : 1);
    while (nameEnd < page.size() && IsAsciiAlnum(page[nameEnd]))
      ++nameEnd;
    const std::string_view name =
        page.substr(i + (closing ? 2 : 1), nameEnd - i - (closing ? 2 : 1));
    if (name.empty()) {  // "</ " and the like are text
      text.Character(c);
      ++i;
      continue;
    }
    i = TagEnd(page, i);
    // Elements whose content is never shown: it is skipped up to the element's end tag.
    if (!closing && IsOneOf(name, {"script", "style", "title", "template"})) {
      std::size_t end = i;
      for (;; ++end) {
        end = page.find("</", end);
        if (end == std::string_view::npos) break;
        const std::string_view after = page.substr(end + 2);
        if (StartsWithNoCase(after, name) &&
            (after.size() == name.size() || !IsAsciiAlnum(after[name.size()])))
          break;
      }
      i = end == std::string_view::npos ? page.size() : TagEnd(page, end);
      continue;
    }
    if (EqualsNoCase(name, "br")) {
      text.LineBreak();
    } else if (IsOneOf(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "dl", "table",
                              "blockquote", "pre", "hr", "figure", "address"})) {
      text.Break(2);
      if (EqualsNoCase(name, "pre")) text.Preformatted(!closing);
    } else if (IsOneOf(name, {"div",        "li",      "tr",      "dt",       "dd",
                              "section",    "article", "header",  "footer",   "nav",
                              "aside",      "main",    "form",    "fieldset", "caption",
                              "figcaption", "details", "summary", "center",   "body"})) {
      text.Break(1);
      if (EqualsNoCase(name, "li") && !closing) {
        text.Code(0x2022);  // a bullet
        text.Character(' ');
      }
    } else if (IsOneOf(name, {"td", "th"}) && !closing) {
      text.Tab();
    }
  }
  return text.Finish();
}

std::string PlainText(std::string_view page) {
  std::string text;
  text.reserve(page.size());
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\r') {
      text += '\n';
      if (i + 1 < page.size() && page[i + 1] == '\n') ++i;
    } else {
      text += page[i];
    }
  }
  return text;
}

}  // namespace

std::string ReadablePageText(std::string_view page) {
  if (page.find('\0') != std::string_view::npos) return {};
  if (page.starts_with("\xEF\xBB\xBF")) page.remove_prefix(3);
  const std::string utf8 = IsUtf8(page) ? std::string(page) : FromWindows1252(page);
  const std::size_t first = utf8.find_first_not_of(" \t\r\n\f");
  const bool html = first != std::string::npos && utf8[first] == '<';
  return html ? HtmlText(utf8) : PlainText(utf8);
}
