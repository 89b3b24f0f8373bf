// The rules that decide, from a signed page alone, whether and when a release is taken: its
// expiry, its platform and file name, its phased rollout, and what the launcher remembers of
// releases that failed to install.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <functional>

#include "launcher/UpdateHistory.h"
#include "platform/StagedFile.h"
#include "tests/support/TestKey.h"
#include "webupdate/ReleaseCheck.h"
#include "webupdate/ReleasePage.h"
#include "webupdate/ReleasePlatform.h"

namespace {

using namespace std::chrono_literals;
using webupdate::ParseUtcTime;

// A text that does not parse fails the test but does not stop it, since gtest's fatal assertions
// cannot be used in a function that returns a value. The caller then goes on with the epoch,
// 1970-01-01T00:00:00Z, so later failures in the same test may only follow from this one.
std::chrono::sys_seconds At(const char* text) {
  const auto time = ParseUtcTime(text);
  EXPECT_TRUE(time) << text;
  return time.value_or(std::chrono::sys_seconds{});
}

// A page is still good in the very second it expires: with now at 12:00:00, an expiry of 11:59:59
// has passed and one of 12:00:00 has not. The far rows guard the width of the arithmetic.
// 2038-01-19T03:14:08Z is one second more than a signed 32-bit count holds, and
// 2262-04-11T23:47:17Z lies just past what 64-bit nanoseconds since 1970 can reach, so a
// comparison converted to nanoseconds would wrap there and for the years 1, 1600 and 9999.
TEST(Expiry, ComparesInWholeSecondsAcrossTheWholeFormat) {
  const auto now = At("2026-12-18T12:00:00Z");
  const struct {
    const char* expires;
    bool expired;
  } rows[] = {
      {"0001-01-01T00:00:00Z", true},  {"1600-01-01T00:00:00Z", true},
      {"1970-01-01T00:00:00Z", true},  {"2026-12-18T11:59:59Z", true},
      {"2026-12-18T12:00:00Z", false}, {"2038-01-19T03:14:08Z", false},
      {"2262-04-11T23:47:17Z", false}, {"9999-12-31T23:59:59Z", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(webupdate::HasExpired(At(row.expires), now), row.expired) << row.expires;
  // The present, read from the clock, compares with both ends of the format.
  EXPECT_TRUE(webupdate::HasExpired(At("0001-01-01T00:00:00Z"), webupdate::UtcNow()));
  EXPECT_FALSE(webupdate::HasExpired(At("9999-12-31T23:59:59Z"), webupdate::UtcNow()));
}

// The message is the exact text that gets signed, so the order of the lines, the empty values and
// the final newline all count: a change to any of them would invalidate existing signatures. An
// empty value keeps its line, as "expires=" does here.
TEST(ReleaseMessage, NamesEveryValueInItsFormat) {
  // The values are given by position, in the order in which the second format writes them. A
  // member inserted in the middle of the struct would shift them without a compile error, as they
  // are all strings.
  webupdate::ReleaseStatement statement{"P",  "2.0", "linux-x86_64", "Setup.bin", "600000",
                                        "ab", "",    "/S",           "",          ""};
  EXPECT_EQ(webupdate::CanonicalMessage(statement),
            "OrvoRelease/2\nproduct=P\nversion=2.0\nplatform=linux-x86_64\nfile=Setup.bin\n"
            "size=600000\nsha512=ab\nexpires=\nparameters=/S\nrollout-start=\nrollout-hours=\n");
  // A page without a platform is one of the first format, which signs fewer values: those it
  // leaves out may not be stated at all.
  statement.platform.clear();
  // The parameters are still "/S" here, yet the message does not mention them. That is why such a
  // page has to be recognised separately: its signature would say nothing about them.
  EXPECT_EQ(webupdate::CanonicalMessage(statement),
            "OrvoRelease/1\nproduct=P\nversion=2.0\nfile=Setup.bin\nsize=600000\nsha512=ab\n"
            "expires=\n");
  EXPECT_TRUE(webupdate::HasUnsignedValuesForV1(statement));
  statement.parameters.clear();
  EXPECT_FALSE(webupdate::HasUnsignedValuesForV1(statement));
  // A single rollout value is enough, even without its start.
  statement.rolloutHours = "10";
  EXPECT_TRUE(webupdate::HasUnsignedValuesForV1(statement));
}

// A page whose statement `key` signs, after `change` has set its values.
webupdate::InfoValues SignedPage(const testsupport::TestKey& key,
                                 const std::function<void(webupdate::InfoValues&)>& change) {
  // The change runs before signing, so the signature covers what it set and a row's refusal comes
  // from the rule it tests. A value changed on the returned page is no longer covered. If signing
  // fails, the test is marked as failed and the page comes back without a signature.
  webupdate::InfoValues page;
  page.productName = "Acme Notes";
  page.version = "2.0";
  page.platform = "linux-x86_64";
  page.clientFileName = "Setup.bin";
  page.size = "600000";
  // A SHA-512 hash is 64 bytes, hence 128 hex digits.
  page.sha512 = std::string(128, 'a');
  change(page);
  const auto signature = platform::SignEd25519(
      key.privatePem, webupdate::CanonicalMessage(webupdate::StatementOf(page)));
  EXPECT_TRUE(signature) << signature.Reason();
  if (signature) page.signature = webupdate::ToHex(*signature);
  return page;
}

// Each row departs from an accepted control by what it changes in the page, in the installation or
// in both, so a refusal can be traced to that departure. The expected refusal is only a part of
// the reason's text, which lets the wording around it change.
TEST(ReleaseCheck, ASignedPageIsJudgedAgainstTheInstallationAndItsOwnVersionRule) {
  const auto key = testsupport::TestKey::Generate();
  const auto stranger = testsupport::TestKey::Generate();
  const std::vector<platform::Ed25519PublicKey> trusted = {key.publicKey};
  const auto now = At("2026-12-18T12:00:00Z");
  using Change = std::function<void(webupdate::InfoValues&)>;
  using Setup = std::function<void(webupdate::Installation&)>;
  const Change none = [](webupdate::InfoValues&) {};
  const Setup as = [](webupdate::Installation&) {};
  const struct {
    const char* what;
    Change change;
    Setup setup;
    const char* refusal;  // nullptr: accepted
  } rows[] = {
      {"the control", none, as, nullptr},
      {"a newer dated release under the text rule", [](auto& p) { p.version = "2024-02-01"; },
       [](auto& i) {
         // As text the two dates first differ in the month, where "02" sorts after "01", so the
         // offered release is newer.
         i.versionRule = vfString;
         i.version = "2024-01-05";
       },
       nullptr},
      {"an older dated release under the text rule", [](auto& p) { p.version = "2023-12-31"; },
       [](auto& i) {
         i.versionRule = vfString;
         i.version = "2024-01-05";
       },
       "rollback refused"},
      {"a newer number under the number rule", [](auto& p) { p.version = "2.5"; },
       [](auto& i) {
         // As numbers 2.5 is greater than 2.25, although by dotted parts 5 would come before 25
         // and the release would count as older. The rows further down that leave the rule at its
         // default compare dotted parts: 9.0 is older than 10.0, and 2.0 equals 2.0.0.0. An equal
         // version is refused just as an older one is.
         i.versionRule = vfNumber;
         i.version = "2.25";
       },
       nullptr},
      {"an older number under the number rule", [](auto& p) { p.version = "2.05"; },
       [](auto& i) {
         i.versionRule = vfNumber;
         i.version = "2.25";
       },
       "rollback refused"},
      {"an older release by dotted numbers, newer as text", [](auto& p) { p.version = "9.0"; },
       [](auto& i) { i.version = "10.0"; }, "rollback refused"},
      {"the installed release again", none, [](auto& i) { i.version = "2.0.0.0"; },
       "rollback refused"},
      {"another product", none, [](auto& i) { i.requiredProduct = "Acme notes"; },
       "not \"Acme notes\""},
      {"another platform", none, [](auto& i) { i.requiredPlatform = "windows-x86_64"; },
       "the platform linux-x86_64"},
      {"an expired page", [](auto& p) { p.expires = "2026-12-18T11:59:59Z"; }, as, "freeze"},
      {"a rollout that has not reached the installation",
       [](auto& p) {
         // By noon 12 of the 48 hours have passed, a share of 0.25, which does not yet reach a
         // draw of 0.5.
         p.rolloutStart = "2026-12-18T00:00:00Z";
         p.rolloutHours = "48";
       },
       [](auto& i) { i.rolloutDraw = 0.5; }, "rolled out in phases"},
      {"a name that the system would not start", [](auto& p) { p.clientFileName = "run.sh"; },
       [](auto& i) { i.startsOn = "windows-x86_64"; }, "no program that this system starts"},
      {"an update no larger than the smallest", none, [](auto& i) { i.smallestUpdate = 600000; },
       "too small to run"},
      {"a malformed hash", [](auto& p) { p.sha512 = "ab"; }, as, "malformed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The installation is built anew for each row, so that nothing a setup changes carries over to
    // the next. Its version 1.0 is older than the page's 2.0, which the control needs in order to
    // be accepted.
    webupdate::Installation installation{.trustedKeys = trusted,
                                         .version = "1.0",
                                         .requiredProduct = "Acme Notes",
                                         .requiredPlatform = "linux-x86_64"};
    row.setup(installation);
    const auto verdict = webupdate::JudgeRelease(SignedPage(key, row.change), installation, now);
    if (row.refusal == nullptr) {
      // The verdict may be dereferenced only when it holds a value, hence the fatal assertion. It
      // ends the whole test, so the rows after a failing one are not tried.
      ASSERT_TRUE(verdict) << verdict.Reason();
      EXPECT_EQ(verdict->size, 600000);
      EXPECT_EQ(webupdate::ToHex(verdict->sha512), std::string(128, 'a'));
    } else {
      ASSERT_FALSE(verdict);
      EXPECT_NE(verdict.Reason().find(row.refusal), std::string::npos) << verdict.Reason();
    }
  }

  // Whatever it states, a page is taken only on the word of a trusted key, for exactly the values
  // that were signed.
  const webupdate::Installation installation{.trustedKeys = trusted, .version = "1.0"};
  auto page = SignedPage(key, none);
  // The signature was made over version 2.0, so the message rebuilt from the page no longer
  // matches it.
  page.version = "3.0";
  EXPECT_EQ(webupdate::JudgeRelease(page, installation, now).Reason(),
            "the release page is not signed by a trusted publisher");
  // This signature is valid for its page, but its key is not in the trusted list. The reason is
  // the same as for an altered page, while a page with no signature at all gets its own.
  EXPECT_EQ(webupdate::JudgeRelease(SignedPage(stranger, none), installation, now).Reason(),
            "the release page is not signed by a trusted publisher");
  page.signature.clear();
  EXPECT_EQ(webupdate::JudgeRelease(page, installation, now).Reason(),
            "the release page is not signed");
}

// The share is the time since the start divided by the rollout's hours, held between 0 and 1: 50
// of 100 hours give 0.5, an hour before the start gives 0 and 900 hours give 1.
TEST(Rollout, TheShareGrowsFromNoneToAllOverItsHours) {
  webupdate::ReleaseStatement statement;
  statement.rolloutStart = "2026-12-01T00:00:00Z";
  statement.rolloutHours = "100";
  const auto stated = webupdate::ParseRollout(statement);
  // There are two layers to check: the result fails for a malformed rollout, and a good result may
  // still hold no rollout. Both must be present before the value is used below.
  ASSERT_TRUE(stated && *stated) << stated.Reason();
  const auto& rollout = *stated;
  const auto start = At("2026-12-01T00:00:00Z");
  const struct {
    std::chrono::seconds after;
    double share;
  } rows[] = {{-1h, 0.0}, {0s, 0.0}, {1h, 0.01}, {50h, 0.5}, {99h, 0.99}, {100h, 1.0}, {900h, 1.0}};
  for (const auto& row : rows)
    EXPECT_NEAR(webupdate::RolloutShare(*rollout, start + row.after), row.share, 1e-9)
        << row.after.count();

  // Over many installations, each with its lasting draw, the share taken is the share stated,
  // and an installation that took the release keeps taking it as the share grows.
  constexpr int kInstallations = 20000;
  for (const auto hours : {0h, 10h, 25h, 50h, 75h, 100h}) {
    int taking = 0;
    for (int i = 0; i < kInstallations; ++i) {
      // The draws are evenly spaced midpoints instead of random numbers, so the outcome is
      // repeatable and no draw falls on a tested share. After 10 hours the share is 0.1, which the
      // draws of i = 0 to 1999 lie below: 2000 of 20000.
      const double draw = (i + 0.5) / kInstallations;
      const bool takes = webupdate::RolloutReaches(*rollout, draw, start + hours);
      taking += takes ? 1 : 0;
      if (takes) {
        EXPECT_TRUE(webupdate::RolloutReaches(*rollout, draw, start + hours + 1h)) << draw;
      }
    }
    EXPECT_NEAR(static_cast<double>(taking) / kInstallations, hours.count() / 100.0, 0.001)
        << hours.count() << " hours";
  }
}

// Three outcomes are told apart: no rollout, a usable one and a malformed one. Start and hours
// must be given together or not at all, and the hours must lie between 1 and 87600. A half-stated
// rollout is an error and does not count as none, which would offer the release to everybody at
// once.
TEST(Rollout, AMalformedRolloutIsRefusedAndNoneIsNone) {
  const struct {
    const char* start;
    const char* hours;
    bool stated;
    bool malformed;
  } rows[] = {
      {"", "", false, false},
      {"2026-12-01T00:00:00Z", "24", true, false},
      {"2026-12-01T00:00:00Z", "87600", true, false},
      {"2026-12-01T00:00:00Z", "87601", false, true},
      {"2026-12-01T00:00:00Z", "0", false, true},
      {"2026-12-01T00:00:00Z", "", false, true},
      {"", "24", false, true},
      {"yesterday", "24", false, true},
      {"2026-12-01T00:00:00Z", "-5", false, true},
  };
  for (const auto& row : rows) {
    webupdate::ReleaseStatement statement;
    statement.rolloutStart = row.start;
    statement.rolloutHours = row.hours;
    const auto rollout = webupdate::ParseRollout(statement);
    EXPECT_EQ(rollout && rollout->has_value(), row.stated) << row.hours;
    EXPECT_EQ(!rollout, row.malformed) << row.start << " " << row.hours;
    EXPECT_EQ(!rollout.Reason().empty(), row.malformed) << row.start << " " << row.hours;
  }
}

// For Windows the last extension decides, whatever its case and after trailing dots and spaces are
// dropped: "Setup.exe. " starts, "Setup.exe.bat" does not, and ".exe" has no name before its
// extension. For Linux the name does not matter.
TEST(ReleasePlatform, WhatALauncherStartsAndWhatLooksLikeAProgram) {
  const std::string_view windows = webupdate::kWindowsX86_64;
  const std::string_view linux = webupdate::kLinuxX86_64;
  const struct {
    std::string_view name;
    bool startsOnWindows;
  } names[] = {
      {"Setup.exe", true},  {"SETUP.EXE", true}, {"setup.msi", true}, {"Setup.exe. ", true},
      {"Setup.bin", false}, {"run.bat", false},  {"run.cmd", false},  {"run.ps1", false},
      {"run.vbs", false},   {"run.js", false},   {"run.wsf", false},  {"Setup.lnk", false},
      {"Setup.url", false}, {".exe", false},     {"Setup", false},    {"Setup.exe.bat", false},
  };
  for (const auto& row : names) {
    EXPECT_EQ(webupdate::IsStartableUpdateName(windows, row.name), row.startsOnWindows) << row.name;
    EXPECT_TRUE(webupdate::IsStartableUpdateName(linux, row.name)) << row.name;
  }

  // The length is passed because the text ends in a zero byte, at which a plain C string would
  // stop. The literal is split because the E of ELF is a hex digit and would otherwise be read as
  // part of the \x7F escape.
  const std::string elf(
      "\x7F"
      "ELF\x02\x01\x01\x00",
      8);
  const std::string msi("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // Here the first bytes decide, without regard to the name. Bytes of no known kind, and an empty
  // head, count as a program for neither system.
  const struct {
    std::string head;
    bool linuxProgram, windowsProgram;
  } heads[] = {
      {elf, true, false},
      {"#!/bin/sh\n", true, false},
      {"MZ\x90\x00", false, true},
      {msi, false, true},
      {"PK\x03\x04", false, false},
      {"", false, false},
      {"not a program", false, false},
  };
  for (const auto& row : heads) {
    EXPECT_EQ(webupdate::LooksLikeProgramFor(linux, row.head), row.linuxProgram) << row.head;
    EXPECT_EQ(webupdate::LooksLikeProgramFor(windows, row.head), row.windowsProgram) << row.head;
  }
}

// The wait starts at one hour and doubles with each failure up to 168 hours: the eighth gives 2^7
// = 128, and the ninth would give 256 but is capped. Forty failures show that the cap still holds
// where plain doubling would be enormous.
TEST(UpdateHistory, AFailedReleaseWaitsLongerEachTimeUpToAWeek) {
  const std::string sha(128, 'a');
  const std::string other(128, 'b');
  const auto now = At("2026-12-18T12:00:00Z");
  launcher::UpdateHistory history;
  EXPECT_FALSE(history.WaitsUntil(sha, now));
  const struct {
    int failures;
    std::chrono::hours wait;
  } rows[] = {{1, 1h}, {2, 2h}, {3, 4h}, {8, 128h}, {9, 168h}, {40, 168h}};
  // The count runs on across the rows because the history keeps its failures, so the rows must
  // stay in ascending order.
  int failures = 0;
  for (const auto& row : rows) {
    while (failures < row.failures) {
      history.RecordFailure(sha, now);
      ++failures;
    }
    EXPECT_EQ(history.WaitsUntil(sha, now), now + row.wait) << row.failures;
    // The wait is over at the very second it names, not one later.
    EXPECT_EQ(history.WaitsUntil(sha, now + row.wait), std::nullopt) << row.failures;
    EXPECT_FALSE(history.WaitsUntil(other, now)) << "another release waits for nothing";
  }
  history.Forget(sha);
  EXPECT_FALSE(history.WaitsUntil(sha, now));
}

// The draw is compared exactly, so the written text must carry enough digits to restore the same
// double. An installation's draw has to last, or its place in a rollout would move between starts.
TEST(UpdateHistory, ReadsBackWhatItWroteAndNothingOfADamagedFile) {
  const std::string sha(128, 'c');
  const auto now = At("2026-12-18T12:00:00Z");
  launcher::UpdateHistory history;
  history.SetDraw(0.4183);
  history.RecordFailure(sha, now);
  history.RecordFailure(sha, now);
  const auto read = launcher::UpdateHistory::Parse(history.Serialize());
  EXPECT_EQ(read.Draw(), 0.4183);
  EXPECT_EQ(read.WaitsUntil(sha, now), now + 2h);
  EXPECT_EQ(read.Serialize(), history.Serialize());

  const std::string good = history.Serialize();
  // The first line must match in full. Otherwise nothing below it is used, even where the
  // remaining lines are intact, as in the last two texts.
  const std::string damaged[] = {
      "", std::string(1000, '\0'),
      "OrvoLauncherState/2\n" + good.substr(good.find('\n') + 1),  // another format
      good.substr(1),                                              // its first byte lost
  };
  for (const auto& text : damaged) {
    const auto none = launcher::UpdateHistory::Parse(text);
    EXPECT_FALSE(none.Draw());
    EXPECT_FALSE(none.WaitsUntil(sha, now));
  }
  // Lines that cannot be read are left out; the others still count.
  const auto partial = launcher::UpdateHistory::Parse(
      "OrvoLauncherState/1\ndraw 1.5\nfailed xyz 1 1\nfailed " + sha + " " +
      std::to_string(now.time_since_epoch().count()) + " 1\ndraw nan\n");
  // Neither 1.5 nor nan is accepted as a draw, and "xyz" is not a hash. The one good line gives
  // the hash, the time in seconds since the epoch and a count of 1, which makes a wait of one
  // hour.
  EXPECT_FALSE(partial.Draw());
  EXPECT_EQ(partial.WaitsUntil(sha, now), now + 1h);
}

// A name is kept whole or replaced whole by "update", never repaired. Otherwise a separator or
// ".." could lead out of the staging folder, and on Windows a colon names a stream while a
// trailing dot or space is dropped, so the file would not be the one named.
TEST(StagedFile, KeepsTheUpdatesNameWhenItIsAPlainName) {
  const struct {
    std::string name, staged;
  } rows[] = {
      {"Setup.exe", "Setup.exe"},
      {"setup-2.0.msi", "setup-2.0.msi"},
      {"", "update"},
      {".", "update"},
      {"..", "update"},
      {"a/b", "update"},
      {"a\\b", "update"},
      {"run.exe:stream", "update"},
      {"Setup.exe.", "update"},
      {"Setup.exe ", "update"},
      {"a*b", "update"},
      {"tab\there", "update"},
      {std::string(201, 'n'), "update"},
  };
  for (const auto& row : rows) {
    platform::StagedFile staged(testing::TempDir(), row.name);
    const std::string& path = staged.Path();
    EXPECT_EQ(path.substr(path.rfind('/') + 1), row.staged) << row.name;
  }
}

}  // namespace
