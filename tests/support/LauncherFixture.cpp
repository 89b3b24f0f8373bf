/*
 * Lays out a launcher folder in the sandbox, runs the launcher there as a child process and reads
 * back what the programs logged. LauncherTest prepares the folder, and LauncherProgramTest then
 * copies the launcher into it. A pid from StartLauncherProgram goes to WaitForLauncherProgram,
 * which reaps it. Processes and tests meet only in the log file, which is read again on every
 * call.
 */
#include "tests/support/LauncherFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <sstream>

#include "launcher/Unit1.h"
#include "platform/ToolkitLoader.h"
#include "tests/support/Pictures.h"

// Handed to posix_spawn, so the launcher inherits the proxy and temporary folder that EngineTest
// set.
extern char** environ;

namespace testsupport {

std::string SignedInstaller(const std::string& log, std::size_t size,
                            const std::string& privateKeyPem, const Sandbox& sandbox,
                            int sleepSeconds) {
  // Leaves room for the block that Signed appends. A size below the block's gives 0 instead of
  // wrapping round.
  const std::size_t payload = size - std::min(size, platform::kSignatureBlockSize);
  TestKey key;
  key.privatePem = privateKeyPem;
  return Signed(
      TestProgram({.log = log, .who = "installer", .sleepSeconds = sleepSeconds}, payload), key,
      sandbox);
}

std::string UpdatePage(const std::string& version, const std::string& update,
                       const std::string& clientFileName, std::size_t size,
                       const std::string& product) {
  std::string page = SignedInfoPage(ReadFile(ORVO_TEST_PUBLISHER_KEY),
                                    {{"wuProduct", product},
                                     {"wuVersion", version},
                                     {"wuDownload", "http://updates.orvo.example/Setup.bin"},
                                     {"wuClientSideName", clientFileName}},
                                    update);
  // The spaces follow the closing html tag, so no signed value changes: a 900-byte page with size
  // 1000 gains 100. A page already longer is not cut.
  if (size > page.size()) page += std::string(size - page.size(), ' ');
  return page;
}

Reply SlowSteadyDownload(std::string update) {
  Reply slow = Reply::Ok(std::move(update));
  slow.trickle = true;
  // At 400 bytes every 100 ms, an update of 480,000 bytes takes 1,200 writes, about two minutes.
  slow.trickleBytes = 400;
  slow.trickleDelay = std::chrono::milliseconds(100);
  return slow;
}

// File names are joined to appDir by plain concatenation, hence its closing slash.
LauncherTest::LauncherTest() : appDir(sandbox.Dir() + "app/"), log(sandbox.File("run.log")) {
  std::filesystem::create_directories(appDir + "Icons/BG");
  WritePng(appDir + kBackgroundFile, TestBackground(380, 222));
  WriteTestProgram(appDir + kMainProgram, {.log = log, .who = "main"});
}

void LauncherTest::ForgetUpdateOutcomes() const {
  std::filesystem::remove(appDir + launcher::kStateFile);
}

std::vector<std::string> LauncherTest::Log() const {
  std::vector<std::string> lines;
  // Before any program has written, there is no file; that counts as an empty log.
  if (!std::filesystem::exists(log)) return lines;
  std::istringstream in(ReadFile(log));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Lines already in the log count too, so one left by an earlier run satisfies the wait at once.
bool LauncherTest::WaitForLog(const std::string& prefix, std::chrono::milliseconds timeout) {
  return WaitFor(
      [&] {
        for (const auto& line : Log())
          if (line.rfind(prefix, 0) == 0) return true;
        return false;
      },
      timeout);
}

}  // namespace testsupport

namespace testsupport {

std::vector<std::string> LauncherTest::Whos() const {
  std::vector<std::string> whos;
  // In "main began /x" the blanks are at 4 and 10, so the first 10 characters are kept. A line
  // with fewer than two blanks is kept whole.
  for (const auto& line : Log())
    whos.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
  return whos;
}

LauncherProgramTest::LauncherProgramTest()
    : LauncherProgramTest({.program = ORVO_TEST_LAUNCHER,
                           .fileName = launcher::kLauncherProgram,
                           .background = ORVO_SPLASH_BACKGROUND,
                           .toolkitModule = ORVO_TOOLKIT_MODULE,
                           .runner = {}}) {}

LauncherProgramTest::LauncherProgramTest(LauncherBuild build)
    : errorFile(sandbox.File("stderr.txt")),
      elsewhere(sandbox.File("elsewhere")),
      privateKey(ReadFile(ORVO_TEST_PUBLISHER_KEY)),
      build_(std::move(build)) {
  std::filesystem::copy_file(build_.program, appDir + build_.fileName);
  if (!build_.toolkitModule.empty())
    std::filesystem::copy_file(build_.toolkitModule, appDir + platform::kToolkitModule);
  // The base constructor has already put a test picture here; without overwriting, copy_file would
  // throw.
  std::filesystem::copy_file(build_.background, appDir + kBackgroundFile,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::create_directory(elsewhere);
}

pid_t LauncherProgramTest::StartLauncherProgram(std::vector<std::string> wrapper) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, elsewhere.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The command becomes wrapper, runner, launcher path, arguments. posix_spawn does not search
  // PATH, so the first word must be a path.
  wrapper.insert(wrapper.end(), build_.runner.begin(), build_.runner.end());
  wrapper.push_back(appDir + build_.fileName);
  wrapper.insert(wrapper.end(), arguments.begin(), arguments.end());
  // These pointers refer to wrapper's strings, so nothing may be added to wrapper from here on.
  std::vector<char*> argv;
  for (auto& arg : wrapper)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Call it once per pid, since a successful waitpid reaps the child and the number may then be
// reused.
int LauncherProgramTest::WaitForLauncherProgram(pid_t pid) {
  int status = 0;
  const bool ended =
      WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the launcher did not end";
  }
  // A launcher ended by a signal gives -1, which no exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
