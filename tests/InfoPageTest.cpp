#include <gtest/gtest.h>

#include "platform/WholeNumber.h"
#include "webupdate/InfoPage.h"
#include "webupdate/Transfer.h"

namespace {

using webupdate::ExtractContent;
using webupdate::ExtractTagName;

TEST(InfoPage, SplitsLinesAtEveryBreakAndStopsAtByteZero) {
  using Lines = std::vector<std::string>;
  const struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"", {}},
      {std::string("one\ntw\0o\nthree", 14), {"one", "tw"}},
      {std::string("\0abc", 4), {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(webupdate::SplitLines(c.text), c.lines) << c.text;
}

TEST(InfoPage, ReadsNamesAndValuesByTheirRules) {
  const std::string v254(254, 'v');
  const struct {
    std::string line;
    std::string name;
    std::string value;
  } cases[] = {
      {R"(<META NAME="wuVersion" CONTENT="2.4.1">)", "wuVersion", "2.4.1"},
      {R"(<meta name="wuVersion" content="2.4.1">)", "", "2.4.1"},  // META NAME is case-exact
      {R"(<META  NAME="wuVersion" CONTENT="1">)", "", "1"},
      {R"(<META NAME = "wuVersion" CONTENT="1">)", " ", "1"},  // read from the wrong place
      {R"(<META NAME="wuVersion" content="x">)", "wuVersion", "x"},
      {R"(<META NAME="wuVersion" CoNtEnT="MiXed">)", "wuVersion", "MiXed"},
      {R"(<META NAME="wuVersion">)", "wuVersion", ""},  // no CONTENT=: an empty value
      {R"(<META NAME="wuVersion" CONTENT="no end)", "wuVersion", ""},
      {R"(<META NAME="wuVersion CONTENT=)", "", ""},
      {R"(<META NAME="a" CONTENT="1"><META NAME="b" CONTENT="2">)", "a", "1"},
      {R"(<!-- <META NAME="wuProduct" CONTENT="In a comment"> -->)", "wuProduct", "In a comment"},
      {R"(<META NAME="t" CONTENT="&amp; <b>x</b>">)", "t", "&amp; <b>x</b>"},
      {"<META NAME=\"t\" CONTENT=\"" + v254 + "\">", "t", v254},
      {"<META NAME=\"t\" CONTENT=\"" + v254 + "v\">", "t", ""},
      {"<META NAME=\"" + std::string(254, 'n') + "\" CONTENT=\"1\">", std::string(254, 'n'), "1"},
      {"<META NAME=\"" + std::string(255, 'n') + "\" CONTENT=\"1\">", "", "1"},
      {"META NAME", "", ""},
      {"CONTENT=", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractTagName(c.line), c.name) << c.line;
    EXPECT_EQ(ExtractContent(c.line), c.value) << c.line;
  }
}

TEST(InfoPage, MatchesNamesExactlyAndTheLastLineWins) {
  const std::vector<std::string> lines = {
      "<html><head>",
      R"(<META NAME="wuProduct" CONTENT="Sample Editor">)",
      R"(<META NAME="wuVersion" CONTENT="2.4.0">)",
      R"(<META NAME="wuversion" CONTENT="9.9">)",  // case differs: no match
      R"(<META NAME="wuDownload" CONTENT="http://updates.example/Setup.bin">)",
      R"(<META NAME="wuClientSideName" CONTENT="SampleSetup.exe">)",
      R"(<META NAME="wuRunParameters" CONTENT="">)",
      R"(<META NAME="wuAuthor" CONTENT="A. Person">)",
      R"(<META NAME="wuVersion" CONTENT="2.4.1">)",
      "<body>wuEmail wuRedirection</body>",
  };
  const webupdate::TagNames names{"wuAuthor",   "wuEmail",        "wuClientSideName", "wuDownload",
                                  "wuProduct",  "wuRedirection",  "wuRunParameters",  "wuVersion",
                                  "wuSize",     "wuSHA512",       "wuExpires",        "wuSignature",
                                  "wuPlatform", "wuRolloutStart", "wuRolloutHours"};
  const auto values = webupdate::ParseInfoLines(lines, names);
  EXPECT_EQ(values.productName, "Sample Editor");
  EXPECT_EQ(values.version, "2.4.1");
  EXPECT_EQ(values.download, "http://updates.example/Setup.bin");
  EXPECT_EQ(values.clientFileName, "SampleSetup.exe");
  EXPECT_EQ(values.author, "A. Person");
  EXPECT_EQ(values.runParameters, "");
  EXPECT_EQ(values.email, "");
  EXPECT_EQ(values.redirection, "");

  // Two properties holding the same name both receive the value; an empty name matches a tag
  // line whose name is missing, never a line without META NAME.
  webupdate::TagNames twice = names;
  twice.author = "wuVersion";
  twice.email = "";
  const auto doubled =
      webupdate::ParseInfoLines({R"(<META NAME="wuVersion" CONTENT="3">)", R"(CONTENT="plain")",
                                 "<META NAME=\"" + std::string(300, 'n') + " CONTENT=\"e\">"},
                                twice);
  EXPECT_EQ(doubled.author, "3");
  EXPECT_EQ(doubled.version, "3");
  EXPECT_EQ(doubled.email, "e");
}

TEST(SplitURL, RemovesOnlyALeadingSchemeAndSplitsAtTheFirstSlash) {
  const struct {
    const char* url;
    const char* host;
    const char* path;
  } cases[] = {
      {"http://updates.example/a/info.html", "updates.example", "/a/info.html"},
      {"HtTp://updates.example/a/", "updates.example", "/a/"},
      {"updates.example/a?x=http://b/c", "updates.example", "/a?x=http://b/c"},
      {"http://updates.example:8080/x", "updates.example:8080", "/x"},
      {"https://secure.example/x", "secure.example", "/x"},
      {"ftp://other.example/x", "ftp:", "//other.example/x"},
      {"http://updates.example", "", "updates.example"},
      {"http://", "", ""},
      {"/only/path", "", "/only/path"},
      {"http://h/p#frag", "h", "/p#frag"},
  };
  for (const auto& c : cases) {
    const auto pieces = webupdate::SplitURL(c.url);
    EXPECT_EQ(pieces.host, c.host) << c.url;
    EXPECT_EQ(pieces.objectPath, c.path) << c.url;
  }
}

TEST(ContentLength, ReadsOnlySigned32BitIntegers) {
  const struct {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"0", 0},
      {"1025", 1025},
      {"  12", 12},
      {"+7", 7},
      {"-5", -5},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN},
      {"-2147483649", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {"+-5", std::nullopt},
      {"1.0", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-", std::nullopt},
      {"\t 12", 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ParseInt32(c.text, platform::LeadingBlanks::SpacesAndTabs), c.value)
        << c.text;
  }
}

}  // namespace
