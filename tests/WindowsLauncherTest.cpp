// The Windows launcher (the cross build's OrvoLauncher-test.exe) under Wine, end to end and
// headless: the same launcher folder as on Linux with Windows programs in it (the tests' program
// built for Windows, with file version resources), the loopback server reached through
// http_proxy, updates signed with the key the launcher trusts: .exe installers, and an .msi made
// here with wixl and msibuild.

#include <cstdlib>
#include <fstream>
#include <random>

#include "launcher/Unit1.h"
#include "tests/support/LauncherFixture.h"
#include "tests/support/Pictures.h"
#include "tests/support/WindowsLauncher.h"
#include "tests/support/XvfbDisplay.h"

namespace testsupport {
namespace {

using Lines = std::vector<std::string>;
const Lines kMainOnly = {"main began", "main ended"};
const Lines kInstallerThenMain = {"installer began", "installer ended", "main began", "main ended"};
const Lines kLauncherFolder = {"Icons", launcher::kMainProgram, launcher::kLauncherProgramExe};
// The update's name on the pages: Windows starts only an .exe or an .msi.
constexpr const char* kSetup = "Setup.exe";

// An installer package (WiX source for wixl) that puts @SOURCE@ (a file beside the source) into
// @FOLDER@ as the main program, version 1.1.0.0; each @GUID@ a new one.
constexpr const char* kMsiProduct = R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="@GUID@" UpgradeCode="@GUID@" Name="Orvo Command" Version="1.1.0.0"
           Language="1033" Manufacturer="Orvo tests">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perUser"/>
    <Media Id="1" Cabinet="main.cab" EmbedCab="yes"/>
    <Property Id="APPFOLDER" Value="@FOLDER@"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="APPFOLDER" Name="app">
        <Component Id="Main" Guid="@GUID@">
          <File Id="Main" Name="OrvoCommand.exe" Source="@SOURCE@" KeyPath="yes"/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
)";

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

  // The launcher folder's entries, but for the file in which the launcher keeps outcomes.
  std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(appDir))
      if (entry.path().filename() != launcher::kStateFile)
        entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // `payload` with the signature block of the key the launcher trusts.
  std::string SignedUpdate(const std::string& payload) const {
    TestKey key;
    key.privatePem = privateKey;
    return Signed(payload, key, sandbox);
  }
};

TEST_F(WindowsLauncherRun, EveryOutcomeEndsWithTheMainProgram) {
  TestKey stranger = TestKey::Generate();
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
  const std::string unsignedUpdate = TestProgram({.log = log, .who = "installer"}, 600000);
  const std::string foreign = SignedInstaller(log, 600000, stranger.privatePem, sandbox);
  Reply dropped = Reply::Ok(installer);
  dropped.dropAfterBodyBytes = 550000;
  const auto page = [](const std::string& version, const std::string& update) {
    return Reply::Ok(UpdatePage(version, update, kSetup));
  };
  const struct {
    const char* what;
    Reply page;
    std::optional<Reply> update;
    Lines expected;
  } cases[] = {
      {"page cannot be fetched", NoReply(), {}, kMainOnly},
      {"the installed version is offered", page("1.0.0.0", installer), Reply::Ok(installer),
       kMainOnly},
      {"a signed newer version", page("1.1.0.0", installer), Reply::Ok(installer),
       kInstallerThenMain},
      {"an unsigned update", page("1.1.0.0", unsignedUpdate), Reply::Ok(unsignedUpdate), kMainOnly},
      {"an update signed by another key", page("1.1.0.0", foreign), Reply::Ok(foreign), kMainOnly},
      {"the download breaks off", page("1.1.0.0", installer), dropped, kMainOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log);
    std::filesystem::remove(appDir + kSetup);
    ForgetUpdateOutcomes();
    server.Route("/OrvoDemoUpdate/metatags.tags", c.page);
    if (c.update) server.Route("/Setup.bin", *c.update);

    EXPECT_EQ(Launch(), 0);
    EXPECT_EQ(Whos(), c.expected);
    // A verified update is placed without its signature; nothing else is left behind (no part
    // file, no refused file, no private staging folder, no kept copy of the main program).
    Lines expected = kLauncherFolder;
    if (c.expected == kInstallerThenMain) expected.push_back(kSetup);
    EXPECT_EQ(Entries(), expected);
    if (c.expected == kInstallerThenMain) {
      EXPECT_EQ(ReadFile(appDir + kSetup),
                installer.substr(0, installer.size() - platform::kSignatureBlockSize));
    }
  }
}

// The shell starts the installer, and the launcher waits for it: the main program begins only
// once the installer has ended, also when the installer's manifest asks for administrator rights
// (Windows shows the elevation prompt first; Wine runs every program with those rights).
TEST_F(WindowsLauncherRun, TheInstallerIsWaitedForBeforeTheMainProgramStarts) {
  for (const bool administrator : {false, true}) {
    SCOPED_TRACE(administrator ? "requireAdministrator" : "asInvoker");
    std::filesystem::remove(log);
    ForgetUpdateOutcomes();
    const std::string installer = SignedUpdate(TestProgram(
        {.log = log, .who = "installer", .sleepSeconds = 2, .administrator = administrator},
        600000 - platform::kSignatureBlockSize));
    server.Route("/OrvoDemoUpdate/metatags.tags",
                 Reply::Ok(UpdatePage("1.1.0.0", installer, kSetup)));
    server.Route("/Setup.bin", Reply::Ok(installer));
    EXPECT_EQ(Launch(), 0);
    EXPECT_EQ(Whos(), kInstallerThenMain);
  }
}

// An .msi goes to the system's installer (msiexec), which puts the next version of the main
// program into the launcher's folder; the launcher waits for it, then starts that version.
TEST_F(WindowsLauncherRun, AnMsiInstallsTheNextVersionThroughTheSystemsInstaller) {
  // The next version, with bytes that no cabinet compresses: the package must be as large as an
  // update that runs.
  std::string noise(600000, '\0');
  std::independent_bits_engine<std::mt19937, 8, unsigned> random;
  std::generate(noise.begin(), noise.end(), [&] { return static_cast<char>(random()); });
  const std::string next = sandbox.File("OrvoCommand-1.1.exe");
  WriteTestProgram(next, {.log = log, .who = "updated", .payload = noise, .version = "1.1.0.0"});

  // A per-user product of its own that installs into the launcher's folder, as Wine names it.
  std::string folder = "Z:" + appDir;
  std::replace(folder.begin(), folder.end(), '/', '\\');
  std::string product = kMsiProduct;
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"@FOLDER@", folder},
                                    {"@SOURCE@", "OrvoCommand-1.1.exe"}}) {
    product.replace(product.find(name), name.size(), value);
  }
  for (std::size_t at; (at = product.find("@GUID@")) != std::string::npos;) {
    std::ifstream uuid("/proc/sys/kernel/random/uuid");
    std::string guid;
    std::getline(uuid, guid);
    product.replace(at, 6, guid);
  }
  const std::string wxs = sandbox.File("product.wxs");
  const std::string msi = sandbox.File("Setup.msi");
  WriteFile(wxs, product);
  // Windows Installer replaces a file that has a version only with a newer one, and wixl writes
  // none: msibuild puts it in.
  ASSERT_EQ(RunProgram({"wixl", "--arch", "x64", "--output", msi, wxs}), 0)
      << "wixl (Debian's package wixl) makes the package";
  ASSERT_EQ(RunProgram({"msibuild", msi, "-q",
                        "UPDATE `File` SET `Version` = '1.1.0.0' WHERE `File` = 'Main'"}),
            0)
      << "msibuild (Debian's package msitools) writes the file's version";

  const std::string package = SignedUpdate(ReadFile(msi));
  server.Route("/OrvoDemoUpdate/metatags.tags",
               Reply::Ok(UpdatePage("1.1.0.0", package, "Setup.msi")));
  server.Route("/Setup.bin", Reply::Ok(package));
  setenv("ORVO_LAUNCHER_VERBOSE", "1", 1);
  EXPECT_EQ(RunLauncherProgram(), 0);
  unsetenv("ORVO_LAUNCHER_VERBOSE");
  EXPECT_TRUE(WaitForLog("updated ended", std::chrono::seconds(20)));
  // Only the new version ran: the old one was never started, not even while msiexec worked.
  EXPECT_EQ(Whos(), (Lines{"updated began", "updated ended"}));
  EXPECT_EQ(ReadFile(appDir + kMainProgram), ReadFile(next));
  const std::string steps = ReadFile(sandbox.File("stderr.txt"));
  for (const char* step : {"installer ended with exit code 0", "installed version 1.1.0.0"})
    EXPECT_NE(steps.find(step), std::string::npos) << step << " in:\n" << steps;
  Lines expected = kLauncherFolder;
  expected.push_back("Setup.msi");
  EXPECT_EQ(Entries(), expected);
}

// A page may not name one of the launcher's own files as Windows reads names, nor a file that
// Windows would not start as a program of its own (the shell hands a script or a shortcut to a
// program that reads it as commands): such an update is never downloaded, nothing of it runs,
// and the main program starts as it is.
TEST_F(WindowsLauncherRun, RefusedUpdateNamesAreNeverDownloaded) {
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
  server.Route("/Setup.bin", Reply::Ok(installer));
  for (const char* name :
       {"orvocommand.EXE", "OrvoCommand.exe. ", "ORVOLAUNCHER.exe", "icons", "Setup.bat",
        "Setup.cmd", "Setup.ps1", "Setup.vbs", "Setup.js", "Setup.wsf", "Setup.lnk", "Setup.url"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(log);
    const std::string mainBefore = ReadFile(appDir + kMainProgram);
    server.Route("/OrvoDemoUpdate/metatags.tags",
                 Reply::Ok(UpdatePage("1.1.0.0", installer, name)));
    EXPECT_EQ(Launch(), 0);
    EXPECT_EQ(Whos(), kMainOnly);
    EXPECT_EQ(ReadFile(appDir + kMainProgram), mainBefore);
    EXPECT_EQ(Entries(), kLauncherFolder);
  }
  EXPECT_EQ(server.RequestCount("/Setup.bin"), 0u);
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
  server.Route("/OrvoDemoUpdate/metatags.tags",
               Reply::Ok(UpdatePage("1.1.0.0", installer, kSetup)));
  server.Route("/Setup.bin", Reply::Ok(installer));
  EXPECT_EQ(Launch(), 0);
  unsetenv("ORVO_LAUNCHER_VERBOSE");
  const std::string steps = ReadFile(sandbox.File("stderr.txt"));
  for (const char* step : {"1.0.0.0", "1.1.0.0", "signature verified",
                           "installer ended with exit code 0", "started the main program"})
    EXPECT_NE(steps.find(step), std::string::npos) << step << " in:\n" << steps;
}

// Headless, the launcher shows nothing, with an update or without: it never decodes its
// picture (nor loads WIC and COM for it). A background whose chunks are whole but whose pixels do
// not decode passes the check at the start and goes unnoticed.
TEST_F(WindowsLauncherRun, ARunThatShowsNothingDecodesNoPicture) {
  WriteUndecodablePng(appDir + kBackgroundFile);
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
  server.Route("/Setup.bin", Reply::Ok(installer));
  for (const char* version : {"1.0.0.0", "1.1.0.0"}) {
    SCOPED_TRACE(version);
    std::filesystem::remove(log);
    server.Route("/OrvoDemoUpdate/metatags.tags",
                 Reply::Ok(UpdatePage(version, installer, kSetup)));
    EXPECT_EQ(Launch(), 0);
    EXPECT_EQ(Whos(), std::string(version) == "1.0.0.0" ? kMainOnly : kInstallerThenMain);
    EXPECT_EQ(ReadFile(sandbox.File("stderr.txt")), "");
  }
}

}  // namespace
}  // namespace testsupport
