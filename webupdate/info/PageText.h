#pragma once
// The readable text of an info page, for a dialog form that shows text instead of a browser (the
// Windows form's rich edit control). Portable and toolkit-free: tested and fuzzed on every system.

#include <string>
#include <string_view>

// The page's text in UTF-8. HTML (a page that begins with a tag) loses its tags, comments and the
// contents of script, style and title elements; common entities are decoded, blanks collapse
// outside <pre>, and block elements and <br> keep their line and paragraph breaks. Other text
// stays as it is, with "\n" line ends. Bytes that are no UTF-8 are read as Windows-1252. Empty
// for a page with a NUL byte (no text).
[[nodiscard]] std::string ReadablePageText(std::string_view page);
