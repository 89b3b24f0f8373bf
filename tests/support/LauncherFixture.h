#pragma once
// What the launcher's tests share: a launcher folder in a sandbox with a background picture and
// a main program that records its start, a loopback update server reached through http_proxy,
// and signed updates that record what they do.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/EngineFixture.h"

namespace testsupport {

// The programs of a launcher test (tests/support/TestProgram.h) append one line each to a shared
// log when they begin and when they end: "<who> began <cwd>", "<who> ended <cwd>".

// A signed update of at least `size` bytes (block included), a test program that records its
// start and its end as "installer"; exactly `size` bytes when the program fits.
std::string SignedInstaller(const std::string& log, std::size_t size,
                            const std::string& privateKeyPem, const Sandbox& sandbox,
                            int sleepSeconds = 0);

// An info page offering `version` of `update` at /Setup.bin, its release statement signed with
// the publisher key that the tests' launcher trusts; padded to `size` bytes when given.
std::string UpdatePage(const std::string& version, const std::string& update,
                       const std::string& clientFileName = "Setup.bin", std::size_t size = 0,
                       const std::string& product = "Orvo Command");

// `update` served for minutes at about 4000 bytes a second, in writes a tenth of a second
// apart: the splash stays up while a test looks at it, and the download keeps well above the
// launcher's minimum rate (1024 bytes a second) even when a busy machine delays the writes.
Reply SlowSteadyDownload(std::string update);

class LauncherTest : public EngineTest {
 public:
  LauncherTest();

  // Lines of the run log, in order.
  std::vector<std::string> Log() const;
  // Waits until the log holds a line starting with `prefix`.
  bool WaitForLog(const std::string& prefix,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The words of each log line up to the second blank ("main began").
  std::vector<std::string> Whos() const;

  // Removes what the launcher remembers of earlier updates (launcher/UpdateHistory.h): a case
  // that offers an installer which does not install the offered version runs it again at once.
  void ForgetUpdateOutcomes() const;

  std::string appDir;  // ends with "/"
  std::string log;
};

// A launcher program to lay out and run: the file, its name in the launcher folder, the
// drawn background, the toolkit module beside it ("" for none), and what it runs under (Wine,
// for the Windows build).
struct LauncherBuild {
  std::string program;
  std::string fileName;
  std::string background;
  std::string toolkitModule;
  std::vector<std::string> runner;
};

// The launcher program of the tests (it trusts the build's throwaway publisher key) laid out in
// the sandbox's launcher folder with the drawn background, run from another current folder.
class LauncherProgramTest : public LauncherTest {
 public:
  LauncherProgramTest();
  explicit LauncherProgramTest(LauncherBuild build);

  // Starts the launcher, through `wrapper` when given (a program and its arguments before the
  // launcher's path, such as setpriv).
  pid_t StartLauncherProgram(std::vector<std::string> wrapper = {});
  // Waits for the launcher to end (killing it after a minute); returns its exit status.
  int WaitForLauncherProgram(pid_t pid);
  int RunLauncherProgram() { return WaitForLauncherProgram(StartLauncherProgram()); }

  std::vector<std::string> arguments;  // the launcher's command line after its path
  std::string errorFile;               // its standard error, written anew by each start
  std::string elsewhere;               // the launcher's current folder
  std::string privateKey;              // PEM of the publisher key the launcher trusts

 private:
  LauncherBuild build_;
};

}  // namespace testsupport
