// The Windows launcher (the cross build's OrvoLauncher-test.exe) under Wine, end to end and
// headless: the same launcher folder as on Linux with Windows programs in it (the tests' program
// built for Windows, with file version resources), the loopback server reached through
// http_proxy, updates signed with the key the launcher trusts.

#include <cstdlib>

#include "launcher/Unit1.h"
#include "tests/support/LauncherFixture.h"
#include "tests/support/WindowsLauncher.h"

namespace testsupport {
namespace {

using Lines = std::vector<std::string>;
const Lines kMainOnly = {"main began", "main ended"};
const Lines kInstallerThenMain = {"installer began", "installer ended", "main began", "main ended"};

class WindowsLauncherRun : public WindowsLauncherTest {
 public:
  WindowsLauncherRun() {
    // No display: Wine makes no window, and the launcher does its whole job headless.
    unsetenv("DISPLAY");
    InstallVersionedMain("1.0.0.0");
  }

  // Runs the launcher from `elsewhere`; returns its exit status once the main program ended.
  int Launch() {
    const int status = RunLauncherProgram();
    EXPECT_TRUE(WaitForLog("main ended", std::chrono::seconds(20)))
        << "the main program was not started";
    return status;
  }

  void InstallVersionedMain(const std::string& version) {
    WriteTestProgram(appDir + kMainProgram, {.log = log, .who = "main", .version = version});
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(appDir))
      entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    return entries;
  }
};

TEST_F(WindowsLauncherRun, EveryOutcomeEndsWithTheMainProgram) {
  TestKey stranger = TestKey::Generate();
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
  const std::string unsignedUpdate = TestProgram({.log = log, .who = "installer"}, 600000);
  const std::string foreign = SignedInstaller(log, 600000, stranger.privatePem, sandbox);
  Reply dropped = Reply::Ok(installer);
  dropped.dropAfterBodyBytes = 550000;
  const struct {
    const char* what;
    Reply page;
    std::optional<Reply> update;
    Lines expected;
  } cases[] = {
      {"page cannot be fetched", NoReply(), {}, kMainOnly},
      {"the installed version is offered", Reply::Ok(UpdatePage("1.0.0.0", installer)),
       Reply::Ok(installer), kMainOnly},
      {"a signed newer version", Reply::Ok(UpdatePage("1.1.0.0", installer)), Reply::Ok(installer),
       kInstallerThenMain},
      {"an unsigned update", Reply::Ok(UpdatePage("1.1.0.0", unsignedUpdate)),
       Reply::Ok(unsignedUpdate), kMainOnly},
      {"an update signed by another key", Reply::Ok(UpdatePage("1.1.0.0", foreign)),
       Reply::Ok(foreign), kMainOnly},
      {"the download breaks off", Reply::Ok(UpdatePage("1.1.0.0", installer)), dropped, kMainOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log);
    std::filesystem::remove(appDir + "Setup.bin");
    server.Route("/OrvoDemoUpdate/metatags.tags", c.page);
    if (c.update) server.Route("/Setup.bin", *c.update);

    EXPECT_EQ(Launch(), 0);
    EXPECT_EQ(Whos(), c.expected);
    // A verified update is placed without its signature; nothing else is left behind (no part
    // file, no refused file, no private staging folder).
    Lines expected = {"Icons", "OrvoCommand.exe", "OrvoLauncher.exe"};
    if (c.expected == kInstallerThenMain) expected.push_back("Setup.bin");
    EXPECT_EQ(Entries(), expected);
    if (c.expected == kInstallerThenMain) {
      EXPECT_EQ(ReadFile(appDir + "Setup.bin"),
                installer.substr(0, installer.size() - platform::kSignatureBlockSize));
    }
  }
}

TEST_F(WindowsLauncherRun, TheInstallerIsWaitedForBeforeTheMainProgramStarts) {
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox, 2);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("1.1.0.0", installer)));
  server.Route("/Setup.bin", Reply::Ok(installer));
  EXPECT_EQ(Launch(), 0);
  EXPECT_EQ(Whos(), kInstallerThenMain);
}

TEST_F(WindowsLauncherRun, NamesThatWindowsTakesForTheLaunchersOwnFilesAreRefused) {
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
  server.Route("/Setup.bin", Reply::Ok(installer));
  for (const char* name : {"orvocommand.EXE", "OrvoCommand.exe. ", "ORVOLAUNCHER.exe", "icons"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(log);
    const std::string mainBefore = ReadFile(appDir + kMainProgram);
    server.Route("/OrvoDemoUpdate/metatags.tags",
                 Reply::Ok(UpdatePage("1.1.0.0", installer, name)));
    EXPECT_EQ(Launch(), 0);
    EXPECT_EQ(Whos(), kMainOnly);
    EXPECT_EQ(ReadFile(appDir + kMainProgram), mainBefore);
    EXPECT_EQ(Entries(), (Lines{"Icons", "OrvoCommand.exe", "OrvoLauncher.exe"}));
  }
}

TEST_F(WindowsLauncherRun, TheLaunchersArgumentsGoToTheMainProgramUnchanged) {
  const std::string argsFile = sandbox.File("args.txt");
  WriteTestProgram(appDir + kMainProgram,
                   {.log = log, .who = "main", .arguments = argsFile, .version = "1.0.0.0"});
  arguments = {"--open",    "C:\\Users\\Me\\My Report.orvo", "", "say \"hi\"", "%PATH%&calc",
               "trailing\\"};
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("0.1", "")));
  EXPECT_EQ(Launch(), 0);
  EXPECT_EQ(ReadFile(argsFile),
            "--open\nC:\\Users\\Me\\My Report.orvo\n\nsay \"hi\"\n%PATH%&calc\ntrailing\\\n");
}

TEST_F(WindowsLauncherRun, TheVerboseLogSaysEachStep) {
  setenv("ORVO_LAUNCHER_VERBOSE", "1", 1);
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("1.1.0.0", installer)));
  server.Route("/Setup.bin", Reply::Ok(installer));
  EXPECT_EQ(Launch(), 0);
  unsetenv("ORVO_LAUNCHER_VERBOSE");
  const std::string steps = ReadFile(sandbox.File("stderr.txt"));
  for (const char* step : {"1.0.0.0", "1.1.0.0", "signature verified",
                           "installer ended with exit code 0", "started the main program"})
    EXPECT_NE(steps.find(step), std::string::npos) << step << " in:\n" << steps;
}

}  // namespace
}  // namespace testsupport
