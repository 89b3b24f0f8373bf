// The launcher program itself, headless, against the tests' loopback server: one run per
// outcome, each ending with the main program started exactly once and after any installer.

#include <sstream>

#include "launcher/Unit1.h"
#include "tests/support/LauncherFixture.h"

namespace testsupport {
namespace {

// Runs the launcher without a window against a local server and checks which programs it starts,
// what it leaves in its folder and what it reports. A test sets up the server's replies and the
// files in the launcher's folder, calls Launch, then compares the log written by the test programs
// with the expected lines. Launch waits for the main program to finish, so the log can be read
// right after it. The table tests reuse one fixture for their cases, so they clear that log and
// the recorded update outcomes before each launch.
class LauncherRun : public LauncherProgramTest {
 public:
  // Runs the launcher headless from `elsewhere`; returns its exit status once the main program
  // has been started.
  int Launch() {
    // The variable stays set in the test process after Launch returns, which is why the window
    // tests unset it before they start the launcher.
    setenv("ORVO_HEADLESS", "1", 1);
    const int status = RunLauncherProgram();
    // EXPECT rather than ASSERT, because the fatal form needs a function returning void; the
    // status is still returned when the wait fails.
    EXPECT_TRUE(WaitForLog("main ended")) << "the main program was not started";
    return status;
  }

  // A main program carrying `version` as its file version.
  void InstallVersionedMain(const std::string& version) {
    // Replaces the main program in the launcher's folder. It must keep writing to the same log as
    // "main", or the wait in Launch would never see it end.
    WriteTestProgram(appDir + kMainProgram, {.log = log, .who = "main", .version = version});
  }
};

using Lines = std::vector<std::string>;
const Lines kMainOnly = {"main began", "main ended"};
const Lines kInstallerThenMain = {"installer began", "installer ended", "main began", "main ended"};

// Takes one launcher run per table row and checks both the order of programs and the exact
// contents of the folder. An update has to be larger than 500000 bytes and signed with the
// expected key before it runs; in every other row the main program starts alone.
TEST_F(LauncherRun, EveryOutcomeEndsWithTheMainProgram) {
  TestKey stranger = TestKey::Generate();
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
  Reply dropped = Reply::Ok(installer);
  // The cut comes after 550000 of 600000 bytes, already past the 500000 limit, so the size rule
  // cannot be what refuses this download.
  dropped.dropAfterBodyBytes = 550000;
  const std::string unsignedUpdate = TestProgram({.log = log, .who = "installer"}, 600000);
  const std::string foreign = SignedInstaller(log, 600000, stranger.privatePem, sandbox);
  const std::string small = SignedInstaller(log, 500000, privateKey, sandbox);
  // One byte above the limit. Together with the 500000 byte update it pins the comparison as
  // strictly greater.
  const std::string justLarger = SignedInstaller(log, 500001, privateKey, sandbox);
  const struct {
    const char* what;
    Reply page;
    std::optional<Reply> update;
    Lines expected;
    std::optional<std::uintmax_t> placed;  // size of the verified update placed in the folder
  } cases[] = {
      {"page cannot be fetched", NoReply(), {}, kMainOnly, {}},
      {"page without a version", Reply::Ok(InfoPage({{"wuProduct", "Orvo"}})), {}, kMainOnly, {}},
      {"signed update of 500001 bytes", Reply::Ok(UpdatePage("2.0", justLarger)),
       Reply::Ok(justLarger), kInstallerThenMain, 500001 - platform::kSignatureBlockSize},
      {"signed update of exactly 500000 bytes",
       Reply::Ok(UpdatePage("2.0", small)),
       Reply::Ok(small),
       kMainOnly,
       {}},
      {"unsigned update",
       Reply::Ok(UpdatePage("2.0", unsignedUpdate)),
       Reply::Ok(unsignedUpdate),
       kMainOnly,
       {}},
      {"update signed by another key",
       Reply::Ok(UpdatePage("2.0", foreign)),
       Reply::Ok(foreign),
       kMainOnly,
       {}},
      {"download dropped", Reply::Ok(UpdatePage("2.0", installer)), dropped, kMainOnly, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A "main ended" left from the previous case would satisfy the wait in Launch at once and add
    // extra lines to the comparison.
    std::filesystem::remove(log);
    std::filesystem::remove(appDir + "Setup.bin");
    // The rows offer the same version 2.0, so an outcome recorded for one must not influence the
    // next.
    ForgetUpdateOutcomes();
    server.Route("/OrvoDemoUpdate/metatags.tags", c.page);
    // The two rows without an update come first, so no route left by an earlier row can serve them
    // one.
    if (c.update) server.Route("/Setup.bin", *c.update);

    EXPECT_EQ(Launch(), 0);
    if (c.expected == kInstallerThenMain) {
      ASSERT_TRUE(WaitForLog("installer ended"));
    }
    // Compares the whole list, so a second start of the main program, or one before the installer
    // has ended, fails just as a missing start does.
    EXPECT_EQ(Whos(), c.expected);
    // The folder holds a verified update or nothing new: no part, no refused file, no staging.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(appDir))
      if (entry.path().filename() != launcher::kStateFile)  // the outcome, not the update
        entries.push_back(entry.path().filename());
    // Directory iteration has no defined order, so both lists are sorted before they are compared.
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> expected = {"Icons", launcher::kMainProgram,
                                         launcher::kLauncherProgram, platform::kToolkitModule};
    if (c.placed) expected.push_back("Setup.bin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
    if (c.placed) {
      // The size limit counts the download with its signature block, but the placed file lacks
      // that block: 500001 bytes arrive and 500001 less the block size remain.
      EXPECT_EQ(std::filesystem::file_size(appDir + "Setup.bin"), *c.placed);
    }
  }
}

TEST_F(LauncherRun, TheUpdateRunsFromTheLaunchersFolderWhateverTheCurrentFolder) {
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox, 1);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("2.0", installer)));
  server.Route("/Setup.bin", Reply::Ok(installer));
  EXPECT_EQ(Launch(), 0);
  ASSERT_TRUE(WaitForLog("installer ended"));
  // Both programs inherit the launcher's current folder; the file lies in the launcher's.
  EXPECT_EQ(Log(), (Lines{"installer began " + elsewhere, "installer ended " + elsewhere,
                          "main began " + elsewhere, "main ended " + elsewhere}));
  EXPECT_TRUE(std::filesystem::exists(appDir + "Setup.bin"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/Setup.bin"));
}

// The page's file name is cut after its last slash, backslash or colon, so "a/b\c:d.bin" becomes
// "d.bin". The download address stays /Setup.bin in each case; only the local name changes.
TEST_F(LauncherRun, ClientFileNamesLandInTheLaunchersFolderUnderTheirLastComponent) {
  const struct {
    const char* name;
    const char* local;  // "" : no file can be made
  } cases[] = {
      {"../../Setup.bin", "Setup.bin"},
      {"/tmp/orvo-x/Setup.bin", "Setup.bin"},
      {"C:\\x\\y.bin", "y.bin"},
      {"a/b\\c:d.bin", "d.bin"},
      {"..", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log);
    ForgetUpdateOutcomes();
    const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
    server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("2.0", installer, c.name)));
    server.Route("/Setup.bin", Reply::Ok(installer));
    EXPECT_EQ(Launch(), 0);
    if (*c.local) {
      ASSERT_TRUE(WaitForLog("installer ended"));
      EXPECT_TRUE(std::filesystem::exists(appDir + c.local));
      // The first two names both end as Setup.bin. Without this removal the second case could pass
      // on the file left by the first.
      std::filesystem::remove(appDir + c.local);
    } else {
      EXPECT_EQ(Whos(), kMainOnly);
    }
    // Nothing landed anywhere but the launcher's folder.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.Path()))
      EXPECT_TRUE(entry.path().filename() == "app" || entry.path().filename() == "elsewhere" ||
                  entry.path().filename() == "run.log" || entry.path().filename() == "stderr.txt")
          << entry.path();
    EXPECT_FALSE(std::filesystem::exists("/tmp/orvo-x"));
  }
}

// Each part is compared as a number: 1.10 is newer than 1.9 because 10 exceeds 9, and 10.0 is
// newer than 2.0, though comparing text would reverse both. An equal version is not installed.
TEST_F(LauncherRun, TheInstalledVersionComesFromTheMainProgramAndComparesAsDottedNumbers) {
  const struct {
    const char* installed;
    const char* offered;
    bool installs;
  } cases[] = {
      {"1.9.0.0", "1.10.0.0", true},
      {"10.0.0.0", "2.0.0.0", false},
      {"1.9.0.0", "1.9.0.0", false},
      {"1.9.0.0", "1.9.0.1", true},
  };
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
  server.Route("/Setup.bin", Reply::Ok(installer));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " -> " + c.offered);
    std::filesystem::remove(log);
    ForgetUpdateOutcomes();
    InstallVersionedMain(c.installed);
    server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage(c.offered, installer)));
    EXPECT_EQ(Launch(), 0);
    if (c.installs) {
      ASSERT_TRUE(WaitForLog("installer ended"));
    }
    EXPECT_EQ(Whos(), c.installs ? kInstallerThenMain : kMainOnly);
  }
}

// Page and update together make 900000 bytes, but the update alone has 300000, below the 500000
// limit, so it must not run.
TEST_F(LauncherRun, TheSizeRuleCountsTheUpdateNotALargePage) {
  // A page of 600000 bytes followed by a signed update of 300000 bytes.
  const std::string installer = SignedInstaller(log, 300000, privateKey, sandbox);
  server.Route("/OrvoDemoUpdate/metatags.tags",
               Reply::Ok(UpdatePage("2.0", installer, "Setup.bin", 600000)));
  server.Route("/Setup.bin", Reply::Ok(installer));
  EXPECT_EQ(Launch(), 0);
  EXPECT_EQ(Whos(), kMainOnly);
}

TEST_F(LauncherRun, TheLaunchersArgumentsGoToTheMainProgramUnchanged) {
  const std::string argsFile = sandbox.File("args.txt");
  WriteTestProgram(appDir + kMainProgram, {.log = log, .who = "main", .arguments = argsFile});
  arguments = {"--open", "/home/user/My Report.orvo", "", "$(touch /tmp/x)"};
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("0.1", "")));
  EXPECT_EQ(Launch(), 0);
  // The program writes one argument per line, so the blank line is the empty argument, kept in its
  // place. The last one arrives as literal text, which shows that no shell expanded it.
  EXPECT_EQ(ReadFile(argsFile), "--open\n/home/user/My Report.orvo\n\n$(touch /tmp/x)\n");
}

TEST_F(LauncherRun, TheVerboseLogNamesWhyACheckFailed) {
  setenv("ORVO_LAUNCHER_VERBOSE", "1", 1);
  server.Route("/OrvoDemoUpdate/metatags.tags",
               Reply::Ok(UpdatePage("2.0", SignedInstaller(log, 600000, privateKey, sandbox))));
  server.Route("/Setup.bin", Reply::Status(404, "<html>not found</html>"));
  EXPECT_EQ(Launch(), 0);
  // The environment belongs to the whole test process, so the setting would otherwise carry over
  // to later tests.
  unsetenv("ORVO_LAUNCHER_VERBOSE");
  EXPECT_EQ(Whos(), kMainOnly);
  EXPECT_NE(ReadFile(sandbox.File("stderr.txt")).find("HTTP status 404"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(appDir + "Setup.bin")) << "an error page is no update";
}

TEST_F(LauncherRun, TheLogFileHoldsEachStepOnceInTheOrderItHappened) {
  const std::string logFile = sandbox.File("launcher.log");
  setenv("ORVO_LAUNCHER_LOG", logFile.c_str(), 1);
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
  // Reads the log file afresh on each call, checks that every line has the program's prefix and
  // returns the lines without it.
  const auto steps = [&] {
    Lines lines;
    std::istringstream text(ReadFile(logFile));
    for (std::string line; std::getline(text, line);) {
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test.
      EXPECT_EQ(line.rfind("OrvoLauncher: ", 0), 0u) << line;
      lines.push_back(line.substr(std::string("OrvoLauncher: ").size()));
    }
    return lines;
  };
  const auto startsWith = [](const std::string& line, const std::string& start) {
    return line.rfind(start, 0) == 0;
  };

  // A page that cannot be fetched: its failure once, then the main program, and nothing about
  // an offer that never came.
  server.Route("/OrvoDemoUpdate/metatags.tags", NoReply());
  EXPECT_EQ(Launch(), 0);
  Lines lines = steps();
  // Fatal, because the next lines index both entries.
  ASSERT_EQ(lines.size(), 2u) << ReadFile(logFile);
  EXPECT_TRUE(startsWith(lines[0], "the check or the download failed: ")) << lines[0];
  EXPECT_TRUE(startsWith(lines[1], "started the main program ")) << lines[1];

  // An update: each step after the one before it, the log appended to.
  std::filesystem::remove(log);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("2.0", installer)));
  server.Route("/Setup.bin", Reply::Ok(installer));
  EXPECT_EQ(Launch(), 0);
  ASSERT_TRUE(WaitForLog("installer ended"));
  unsetenv("ORVO_LAUNCHER_LOG");
  lines = steps();
  // The first two entries come from the failed run above, as the launcher appends to its log file;
  // the other six belong to this run. An installer exit code of 0 is not enough for the update to
  // count as installed, as the last but one entry shows. The 600000 bytes include the signature
  // block.
  const std::vector<std::string> order = {"the check or the download failed",
                                          "started the main program",
                                          "installed version \"",
                                          "downloaded 600000 bytes, signature verified",
                                          "installer started",
                                          "installer ended with exit code 0",
                                          "the update to 2.0 was not installed",
                                          "started the main program"};
  // The exact count catches a step logged twice and keeps the indexing below in range.
  ASSERT_EQ(lines.size(), order.size()) << ReadFile(logFile);
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_TRUE(startsWith(lines[i], order[i])) << lines[i];
}

TEST_F(LauncherRun, ABackgroundThatCannotBeLoadedIsReportedAndTheMainProgramStarts) {
  WriteFile(appDir + kBackgroundFile, "not a picture");
  EXPECT_EQ(Launch(), 0);
  EXPECT_EQ(Whos(), kMainOnly);
  EXPECT_NE(ReadFile(sandbox.File("stderr.txt")).find(appDir + kBackgroundFile), std::string::npos);
  // With an unreadable background the launcher goes straight to the main program: not even the
  // version page is requested.
  EXPECT_EQ(server.Requests().size(), 0u);
}

}  // namespace
}  // namespace testsupport
