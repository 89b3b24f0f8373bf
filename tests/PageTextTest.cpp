// The info page's readable text (what the Windows form shows instead of a browser) and the rule of
// which addresses a form loads, on every system: pages as servers send them, broken ones and
// hostile ones included.

#include <gtest/gtest.h>

#include <string>

#include "webupdate/info/PageText.h"
#include "webupdate/info/WebUpdateInfo.h"

namespace {

TEST(ReadablePageText, KeepsTheTextAndItsBreaksAndDropsEverythingElse) {
  const struct {
    const char* name;
    std::string page;
    std::string text;
  } cases[] = {
      {"plain text keeps its lines", "Line 1\r\nLine 2\rLine 3\n", "Line 1\nLine 2\nLine 3\n"},
      {"RTF is plain text too", "{\\rtf1 {\\b bold}}", "{\\rtf1 {\\b bold}}"},
      {"the publisher's page",
       "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Orvo 2.0</title>\n"
       "<META NAME=\"wuVersion\" CONTENT=\"2.0\">\n"
       "<style>pre { white-space: pre-wrap; }</style>\n</head>\n<body>\n<h1>Orvo 2.0</h1>\n"
       "<pre>\n- faster  start\n- fixes &amp; more</pre>\n</body>\n</html>\n",
       "Orvo 2.0\n\n- faster  start\n- fixes & more"},
      {"scripts, styles and comments",
       "<p>Before<script>document.write('<p>x</p>')</script> after<!-- <p>hidden</p> -->"
       "<STYLE>p{}</STYLE></p>",
       "Before after"},
      {"blanks collapse, blocks and breaks stay",
       "<p>One\n   two</p><p>Three<br>Four<br><br>Five</p><ul><li>a</li><li>b</li></ul>"
       "<div>six</div>seven",
       "One two\n\nThree\nFour\n\nFive\n\n\u2022 a\n\u2022 b\n\nsix\nseven"},
      {"entities",
       "<p>&lt;b&gt; &quot;q&quot; &#228;&#xF6;&uuml; &euro;&nbsp;5 &bogus; &#0; 5 &lt 6",
       "<b> \"q\" \u00e4\u00f6\u00fc \u20ac\u00a05 &bogus; \ufffd 5 &lt 6"},
      {"a \">\" inside an attribute", "<p title=\"a>b\" class='c>d'>Text</p>", "Text"},
      {"table cells", "<table><tr><th>Name</th><td>Value</td></tr></table>", "Name\tValue"},
      {"a lone \"<\" is text", "<p>1 < 2 and </ 3</p>", "1 < 2 and </ 3"},
      {"Windows-1252 when it is no UTF-8", "<p>Caf\xE9 \x80 5</p>", "Caf\u00e9 \u20ac 5"},
      {"a byte-order mark", "\xEF\xBB\xBF<p>x</p>", "x"},
      {"no text: a NUL byte", std::string("PK\x03\x04\0\0", 6), ""},

      // Character references that are no characters, or too long to be any.
      {"references beyond Unicode, surrogates", "<p>&#x110000; &#xD800; &#55296; &#X41;&#65</p>",
       "\ufffd \ufffd \ufffd AA"},
      {"at most eight digits are read", "<p>&#00000065; &#0000000065;</p>", "A \ufffd65;"},
      {"a reference cut short", "<p>&#x; &# &amp &", "&#x; &# &amp &"},
      // Tags in any letter case, written the XHTML way, with blanks before ">".
      {"tags in any case, self-closing", "<P>a<BR/>b<br />c</P ><Li >d", "a\nb\nc\n\n\u2022 d"},
      {"headings and rules are paragraphs", "<h2>New</h2>text<hr>more", "New\n\ntext\n\nmore"},
      // What is never shown stays hidden, however it is written.
      {"a script ends only at its own end tag",
       "<p>a<script>x = '</scripts>'; y = '</p>';</SCRIPT >b</p>", "ab"},
      {"title and template", "<title>T</title><template><p>t</p></template><p>shown</p>", "shown"},
      {"a processing instruction", "<?xml version=\"1.0\"?><p>x</p>", "x"},
      // Blanks: none at the start or the end; <pre> keeps them, and its lines end in "\n".
      {"blanks around the text", "  \n<p>  \t a \n</p>\n\n  ", "a"},
      {"pre keeps blanks and makes CR LF one line end", "<pre>\r\n a  b\r\n\tc\rd</pre>e",
       " a  b\n\tc\nd\n\ne"},
      // Broken and truncated markup: whatever follows the break is markup, never shown.
      {"a quote never closed", "<p>a<a href=\"x>b</a> c</p>", "a"},
      {"a comment never closed", "<p>a<!-- b <p>c</p>", "a"},
      {"a declaration never closed", "<p>a<!DOCTYPE html", "a"},
      {"a script never closed", "<p>a<script>alert(1)", "a"},
      {"a tag cut short", "<p>a<b", "a"},
      {"a \"<\" at the very end", "<p>a<", "a<"},
      {"an end tag with nothing after it", "<p>a</", "a</"},
      // Non-ASCII UTF-8 stays as it is; bytes that are no UTF-8 make the page Windows-1252.
      {"UTF-8 kept", "<p>Gr\u00fc\u00dfe \u2014 \u65e5\u672c \U0001F600</p>",
       "Gr\u00fc\u00dfe \u2014 \u65e5\u672c \U0001F600"},
      {"an overlong form is no UTF-8", "<p>\xC0\xAF</p>", "\u00c0\u00af"},
      {"an encoded surrogate is no UTF-8", "<p>\xED\xA0\x80</p>", "\u00ed\u00a0\u20ac"},
      {"UTF-8 cut short is no UTF-8", "<p>\xE2\x82</p>", "\u00e2\u201a"},
      {"bytes Windows-1252 leaves undefined", "<p>\x81\x9D</p>", "\ufffd\ufffd"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadablePageText(c.page), c.text) << c.name;
}

// Pages as large as a form takes convert whole, in one pass: markup that would make a careless
// reader search the rest of the page at every step (a converter that did would never finish).
TEST(ReadablePageText, PagesAtTheSizeLimitConvertInOnePass) {
  constexpr std::size_t kLimit = webupdate::info::kMaxPageSize;
  const auto repeated = [&](std::string_view unit) {
    std::string page;
    page.reserve(kLimit);
    while (page.size() + unit.size() <= kLimit)
      page += unit;
    return page;
  };
  const std::string words = "<p>" + repeated("ab  \n");
  std::string expected;
  for (std::size_t n = (words.size() - 3) / 5; n > 0; --n)
    expected += n > 1 ? "ab " : "ab";
  EXPECT_EQ(ReadablePageText(words), expected);
  const std::string items = "<ul>" + repeated("<li>x");
  const std::size_t count = (items.size() - 4) / 5;
  EXPECT_EQ(ReadablePageText(items).size(), count * 6 - 1);  // "\u2022 x", a line each
  for (const char* unit :
       {"<script>", "<script></x", "<a b='", "<!--", "&#", "</", "<p title=\"", "&amp"}) {
    SCOPED_TRACE(unit);
    const std::string page = "<p>" + repeated(unit);
    EXPECT_LE(ReadablePageText(page).size(), page.size());
  }
}

TEST(WebAddress, OnlyHttpAndHttpsInAnyLetterCase) {
  const struct {
    const char* url;
    bool web;
  } cases[] = {
      {"http://updates.example/notes.html", true},
      {"HTTPS://updates.example/", true},
      {"hTtP://x", true},
      {"https://", true},
      {"file:///C:/windows/win.ini", false},
      {"javascript:alert(1)", false},
      {"ftp://updates.example/", false},
      {"httpx://updates.example/", false},
      {"http:/updates.example/", false},
      {" http://updates.example/", false},
      {"\\\\server\\share\\notes.html", false},
      {"notes.html", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(webupdate::info::IsWebAddress(c.url), c.web) << c.url;
}

}  // namespace
