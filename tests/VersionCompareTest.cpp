#include <gtest/gtest.h>

#include <clocale>

#include "webupdate/VersionCompare.h"

namespace {

struct VersionCase {
  const char* rule;
  const char* installed;
  const char* offered;
  bool newer;
};

bool Compare(const VersionCase& c) {
  const std::string rule = c.rule;
  if (rule == "standard") return webupdate::IsNewerStandard(c.installed, c.offered);
  if (rule == "string") return webupdate::IsNewerString(c.installed, c.offered);
  return webupdate::IsNewerNumber(c.installed, c.offered);
}

const VersionCase kCases[] = {
    {"standard", "1.9", "1.10", true},
    {"standard", "1.2.1", "1.2", false},
    {"standard", "1.2.0", "1.2", false},
    {"standard", "1.9.9", "2", true},
    {"standard", "1.0", "1.x", false},
    {"standard", "1.1", "1.2 ", false},  // a trailing blank makes the component 0
    {"standard", "", "1.0", true},
    {"standard", "1.2", "1.2.1", true},  // further components count against 0
    {"standard", "1.2", "1.2.0", false},
    {"standard", "2.0", "10.0", true},
    {"standard", "1.0", " 2.0", true},    // leading blanks are allowed
    {"standard", "1.0", "\t2.0", false},  // a tab is no blank in a version: the component is 0
    {"standard", "1.0", "+2.0", true},
    {"standard", "1.0", "-2.0", false},
    {"standard", "1.0", "99999999999.0", false},  // out of range reads as 0
    {"standard", "1.0.0.0", "1.0.0.1", true},
    {"standard", "1..3", "1.0.4", true},  // an empty component is 0
    {"string", "1.9", "1.10", false},
    {"string", "1.2", "1.2.0", true},
    {"string", "10.0", "2.0", true},
    {"string", "1.0.0.9", "1.0.0.10", false},
    {"string", "", "a", true},
    {"string", "1.0", "1.0", false},
    {"string", "a", "B", false},         // letter case counts: "B" sorts before "a"
    {"string", "1.0", "1.0\xe9", true},  // bytes compare as unsigned values
    {"string", "\xe9", "z", false},
    {"number", "1.9", "1.10", false},
    {"number", "1.99", "2", true},
    {"number", "1.5", "1,6", false},
    {"number", "1.2.3", "2.0", false},
    {"number", "1", "1.5e1", true},
    {"number", "1", " +2.", true},
    {"number", "1", ".5", false},
    {"number", "1", "2 ", false},  // a trailing blank fails the reading
    {"number", "1", "", false},
    {"number", "1", "inf", false},
    {"number", "1", "0x10", false},
    {"number", "", "2", false},  // the installed version must read too
    {"number", "1", "1e", false},
};

TEST(VersionCompare, RulesDecideAsTheTableSays) {
  for (const auto& c : kCases) {
    EXPECT_EQ(Compare(c), c.newer)
        << c.rule << ": installed '" << c.installed << "', offered '" << c.offered << "'";
  }
}

TEST(VersionCompare, NumberRuleIgnoresTheUsersLocale) {
  // A locale whose decimal separator is a comma must not change how "1.5" reads.
#ifdef _WIN32
  const char* german = "German_Germany.1252";  // Windows names its locales its own way
#else
  const char* german = "de_DE.UTF-8";
#endif
  if (std::setlocale(LC_ALL, german) == nullptr)
    GTEST_SKIP() << "the " << german << " locale is not installed on this machine";
  EXPECT_TRUE(webupdate::IsNewerNumber("1.4", "1.5"));
  EXPECT_FALSE(webupdate::IsNewerNumber("1.4", "1,5"));
  std::setlocale(LC_ALL, "C");
}

}  // namespace
