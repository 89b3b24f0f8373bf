#pragma once
// The update info page: 8-bit text whose lines carry the tags as HTML meta elements,
//   <META NAME="wuVersion" CONTENT="2.4.1">
// "META NAME" in exactly this case, "CONTENT=" in any case, one tag per line.

#include <string>
#include <string_view>
#include <vector>

namespace webupdate {

// Splits at CR LF, a CR alone or an LF alone; a byte 0 ends the text. A line break at the very
// end starts no further line.
[[nodiscard]] std::vector<std::string> SplitLines(std::string_view text);

// The tag name of a line: what stands 11 characters after the first "META NAME", up to the next
// double quote within 255 characters. Empty when the line is no tag line or the quote is missing.
[[nodiscard]] std::string ExtractTagName(std::string_view line);

// The value of a line: what stands 9 characters after the first "CONTENT=" (any case), up to the
// next double quote within 255 characters. Empty without "CONTENT=" or without the quote.
[[nodiscard]] std::string ExtractContent(std::string_view line);

// The values a page can carry: the eight of the page format, then the signed release
// statement (webupdate/ReleasePage.h).
struct InfoValues {
  std::string author, email, clientFileName, download, productName, redirection, runParameters,
      version;
  std::string size, sha512, expires, signature;
  std::string platform, rolloutStart, rolloutHours;
};

// The tag names looked for, in the same order as the values.
using TagNames = InfoValues;

// Reads every tag line: for each name that matches (exactly, case included) the line's value is
// stored; a later line wins. Tags that do not occur stay empty.
[[nodiscard]] InfoValues ParseInfoLines(const std::vector<std::string>& lines,
                                        const TagNames& names);

}  // namespace webupdate
