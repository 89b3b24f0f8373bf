// The Windows side of the platform on a real system (Wine here): the message loop with real
// programs and timers, started programs that report what they were given (child_main.cpp, next
// to this test as PlatformWin32Child.exe), real files and folders in a sandbox, the search path,
// and the file version of a program built with a version resource.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Application.h"
#include "platform/Environment.h"
#include "platform/FileVersion.h"
#include "platform/FileWriter.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Sleep.h"
#include "platform/Timer.h"
#include "platform/win32/ProcessWin32.h"
#include "platform/win32/Win32Text.h"

namespace {

namespace fs = std::filesystem;
using platform::win32::PortablePath;
using platform::win32::Wide;
using Args = std::vector<std::string>;

fs::path FsPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A fresh folder under the temporary folder, removed with its contents at the end; its paths
// are UTF-8 with "/", as the platform hands paths out.
class Sandbox {
 public:
  Sandbox() {
    static int made = 0;
    dir_ = platform::TempPath() + "orvo-win32-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++made);
    fs::create_directories(FsPath(dir_));
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(FsPath(dir_), ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string File(std::string_view name) const { return dir_ + "/" + std::string(name); }
  void MakeFolder(std::string_view name) const { fs::create_directories(FsPath(File(name))); }

 private:
  std::string dir_;
};

// The child program, built next to this test.
std::string ChildProgram(std::string_view name = "PlatformWin32Child.exe") {
  const std::string self = platform::ExecutablePath();
  return self.substr(0, self.rfind('/') + 1) + std::string(name);
}

// How long a wait for a program or a timer may take before it counts as never: far beyond what
// Wine needs to start a program on a busy machine, so that only a fault reaches it.
constexpr std::chrono::seconds kWatchdog{60};

// Serves the loop with HandleMessage until `done` holds; false when a watchdog timer had to end
// the wait instead.
bool ServeUntil(platform::TApplication& application, const std::function<bool()>& done,
                std::chrono::milliseconds watchdogTime = kWatchdog) {
  bool timedOut = false;
  TTimer watchdog(nullptr);
  watchdog.SetInterval(static_cast<unsigned>(watchdogTime.count()));
  watchdog.SetOnTimer([&](TObject*) { timedOut = true; });
  watchdog.SetEnabled(true);
  while (!done() && !timedOut)
    application.HandleMessage();
  return !timedOut;
}

// The NUL-ended fields of a child's record.
std::vector<std::string> Fields(const std::string& record) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(record.substr(start, end - start));
  return fields;
}

struct ChildRecord {
  std::string folder;
  std::string executable;
  std::string programName;
  std::string commandLine;  // as the system gave it
  Args argv;                // as the C runtime split the command line, argv[0] included
  Args arguments;           // as ProgramArguments() gives them
};

std::optional<ChildRecord> ReadRecord(const std::string& path) {
  const auto fields = Fields(ReadFile(path));
  if (fields.size() < 6) return std::nullopt;
  ChildRecord record{fields[0], fields[1], fields[2], fields[3], {}, {}};
  std::size_t at = 4;
  const std::size_t argc = std::stoul(fields[at++]);
  if (fields.size() < at + argc + 1) return std::nullopt;
  record.argv.assign(fields.begin() + at, fields.begin() + at + argc);
  at += argc;
  const std::size_t count = std::stoul(fields[at++]);
  if (fields.size() != at + count) return std::nullopt;
  record.arguments.assign(fields.begin() + at, fields.end());
  return record;
}

// The loop served until `process` (a StartProcess or StartUpdateFile outcome) has ended; its exit
// code (nullopt when there is no process, or when it did not end before the watchdog).
template <class Started>
std::optional<int> WaitForEnd(platform::TApplication& application, const Started& process,
                              std::chrono::milliseconds watchdogTime = kWatchdog) {
  if (!process) return std::nullopt;
  // Shared with the handler, which may yet be called after a watchdog ended this wait.
  auto exitCode = std::make_shared<std::optional<int>>();
  application.WhenProcessEnds(*process, [exitCode](int code) { *exitCode = code; });
  if (!ServeUntil(
          application, [&] { return exitCode->has_value(); }, watchdogTime))
    return std::nullopt;
  return *exitCode;
}

// Runs a copy of the child as `program` with `args` and the loop served until it has ended;
// its exit code.
std::optional<int> RunToEnd(platform::TApplication& application, const std::string& program,
                            const Args& args, const std::string& workingFolder = {}) {
  return WaitForEnd(application, platform::StartProcess(program, args, workingFolder));
}

// A copy of `source` at `target`.
void CopyProgram(const std::string& source, const std::string& target) {
  ASSERT_TRUE(CopyFileW(Wide(source).c_str(), Wide(target).c_str(), TRUE)) << source;
}

// Every argument arrives byte for byte, whatever the C runtime's splitter or a shell would make
// of it; the program is the file itself, even with blanks and "&" in its path, started in the
// given folder.
TEST(StartProcess, HandsEveryArgumentOnIntact) {
  Sandbox sandbox;
  sandbox.MakeFolder("With Space & Ünï");
  sandbox.MakeFolder("work");
  const std::string program = sandbox.File("With Space & Ünï/child copy.exe");
  ASSERT_TRUE(CopyFileW(Wide(ChildProgram()).c_str(), Wide(program).c_str(), TRUE))
      << ChildProgram();
  const std::string record = sandbox.File("record.bin");
  const Args tricky = {"plain",
                       "a b",
                       "",
                       " ",
                       "\t",
                       "Ünïcode ✓ 😀",
                       "a\\\"b",
                       "trailing\\",
                       "trailing\\\\",
                       "\\\\server\\share\\",
                       "\"",
                       "\\\"",
                       "\"quoted\"",
                       "a\\\\b",
                       "%PATH%",
                       "!PATH!",
                       "x&y|z",
                       "^<>()",
                       "$(x) `id` ;",
                       "'single'",
                       "line\nbreak",
                       "*?"};
  Args args = {"record", record};
  args.insert(args.end(), tricky.begin(), tricky.end());

  platform::TApplication application;
  const auto exitCode = RunToEnd(application, program, args, sandbox.File("work"));
  ASSERT_EQ(exitCode, 0);
  const auto seen = ReadRecord(record);
  ASSERT_TRUE(seen.has_value());

  Args expected = {program};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(seen->argv, expected);
  // The same split through the program's own platform layer (CommandLineToArgvW).
  EXPECT_EQ(seen->arguments, Args(expected.begin() + 1, expected.end()));
  EXPECT_EQ(seen->folder, sandbox.File("work"));
  // The child's own view of itself: its path with "/" and its name without ".exe".
  EXPECT_EQ(seen->executable, program);
  EXPECT_EQ(seen->programName, "child copy");
}

// How many processes this test program has started so far, ended ones included; nullopt when the
// system keeps no count. The program joins a job of its own on the first call, and the processes
// it starts belong to that job: its count grows at each start, whatever becomes of the process.
std::optional<DWORD> ProcessesStarted() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (made != nullptr && !AssignProcessToJobObject(made, GetCurrentProcess())) {
      CloseHandle(made);
      made = nullptr;
    }
    return made;
  }();
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (job == nullptr || !QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                                   &accounting, sizeof accounting, nullptr))
    return std::nullopt;
  return accounting.TotalProcesses - 1;  // not the test program itself
}

// What cannot be started is reported, and nothing is handed to the command interpreter: a
// batch file's commands would otherwise run.
TEST(StartProcess, RefusesWhatIsNoProgram) {
  Sandbox sandbox;
  WriteFile(sandbox.File("data.exe"), "not a program");
  const std::string ran = sandbox.File("ran.txt");
  std::string script = "echo ran > \"" + ran + "\"\r\n";
  for (char& c : script)
    if (c == '/') c = '\\';
  for (const char* name : {"run.bat", "run.cmd", "run.BAT", "run.bat. .", "run.Cmd "})
    WriteFile(sandbox.File(name), script);
  sandbox.MakeFolder("folder.exe");

  const std::string cases[] = {
      sandbox.File("missing.exe"),
      sandbox.File("data.exe"),
      sandbox.File("folder.exe"),
      sandbox.File("run.bat"),
      sandbox.File("run.cmd"),
      sandbox.File("run.BAT"),
      sandbox.File("run.bat. ."),
      sandbox.File("run.Cmd "),
      sandbox.File("run.bat::$DATA"),
      sandbox.File("with\"quote.exe"),
      "",
  };
  const std::optional<DWORD> startedBefore = ProcessesStarted();
  ASSERT_TRUE(startedBefore.has_value()) << "this system counts no started processes";
  for (const auto& path : cases)
    EXPECT_FALSE(platform::StartProcess(path, {"x"}).has_value()) << path;
  // An argument that cannot travel whole is refused rather than cut short.
  EXPECT_FALSE(
      platform::StartProcess(ChildProgram(), {"exit", std::string("0\0 1", 4)}).has_value());
  // Nothing was started, not even a process that was not handed back: no command interpreter
  // can run the batch file's commands later.
  EXPECT_EQ(ProcessesStarted(), startedBefore);
  EXPECT_FALSE(fs::exists(FsPath(ran))) << "a batch file was run";
  // The count sees a start.
  platform::TApplication application;
  EXPECT_EQ(WaitForEnd(application, platform::StartProcess(ChildProgram(), {"exit", "0"})), 0);
  EXPECT_EQ(ProcessesStarted(), *startedBefore + 1);
}

// An update goes through the shell, which hands its parameters on as the one text they are: the
// started program's own runtime splits them. A program whose manifest asks for administrator
// rights is started so too (the elevation prompt comes first on Windows; Wine runs every program
// with those rights already).
TEST(StartUpdateFile, StartsAProgramWithItsParametersAsOneText) {
  Sandbox sandbox;
  sandbox.MakeFolder("With Space & Ünï");
  const std::string record = sandbox.File("record.bin");
  // SplitParameters would read the quote after the backslash as a closing one; the runtime reads
  // it as a quote in the argument.
  const std::string parameters = "record \"" + record + "\" /S \"two words\" a\\\"b %PATH% x&y";
  const Args expected = {"record", record, "/S", "two words", "a\"b", "%PATH%", "x&y"};
  platform::TApplication application;
  for (const char* build : {"PlatformWin32Child.exe", "PlatformWin32AdministratorChild.exe"}) {
    SCOPED_TRACE(build);
    const std::string program = sandbox.File(std::string("With Space & Ünï/") + build);
    CopyProgram(ChildProgram(build), program);
    const auto started = platform::StartUpdateFile(program, parameters);
    ASSERT_EQ(WaitForEnd(application, started), 0) << started.Reason();
    const auto seen = ReadRecord(record);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->executable, program);
    EXPECT_TRUE(seen->commandLine.ends_with(" " + parameters)) << seen->commandLine;
    EXPECT_EQ(Args(seen->argv.begin() + 1, seen->argv.end()), expected);
    // No parameters, no arguments: the child says so with its exit code.
    const auto bare = platform::StartUpdateFile(program, "");
    EXPECT_EQ(WaitForEnd(application, bare), 101) << bare.Reason();
  }
  EXPECT_TRUE(platform::win32::UncollectedProcesses().empty());
}

// An .msi goes to the system's installer, whose end is waited for: this one is no package, and
// the installer says so with its exit code. (Wine's first installer without a display waits 10 s
// for a desktop.)
TEST(StartUpdateFile, HandsAnMsiToTheSystemsInstaller) {
  Sandbox sandbox;
  WriteFile(sandbox.File("Setup.msi"), "no installer package");
  platform::TApplication application;
  const auto started = platform::StartUpdateFile(sandbox.File("Setup.msi"), "/qn");
  const auto exitCode = WaitForEnd(application, started, std::chrono::seconds(60));
  ASSERT_TRUE(exitCode.has_value()) << started.Reason();
  EXPECT_NE(*exitCode, 0);
  // CreateProcessW knows no such program.
  EXPECT_FALSE(platform::StartProcess(sandbox.File("Setup.msi"), {}).has_value());
}

// Whatever is no .exe or .msi is handed to a program that reads it as commands or opens something
// else: it is never started, nor is a stream of a file.
TEST(StartUpdateFile, StartsNothingButAnExeOrAnMsi) {
  Sandbox sandbox;
  const std::string ran = sandbox.File("ran.txt");
  std::string script = "echo ran > \"" + ran + "\"\r\n";
  std::replace(script.begin(), script.end(), '/', '\\');
  for (const std::string name :
       {"Setup.bat", "Setup.cmd", "Setup.ps1", "Setup.vbs", "Setup.js", "Setup.wsf", "Setup.lnk",
        "Setup.url", "Setup.com", "Setup.scr", "Setup.exe.txt", "Setup", "Setup.EXE:x"}) {
    if (name.find(':') == std::string::npos) WriteFile(sandbox.File(name), script);
    const auto started = platform::StartUpdateFile(sandbox.File(name), "");
    EXPECT_FALSE(started) << name;
    EXPECT_NE(started.Reason().find("only an .exe or an .msi"), std::string::npos)
        << name << ": " << started.Reason();
  }
  EXPECT_TRUE(platform::win32::UncollectedProcesses().empty());
  EXPECT_FALSE(fs::exists(FsPath(ran))) << "a script was run";

  // The extension in any letter case is the same one; a missing file is the system's to report.
  const std::string upper = sandbox.File("SETUP.EXE");
  CopyProgram(ChildProgram(), upper);
  platform::TApplication application;
  const auto started = platform::StartUpdateFile(upper, "exit 3");
  EXPECT_EQ(WaitForEnd(application, started), 3) << started.Reason();
  const auto missing = platform::StartUpdateFile(sandbox.File("missing.exe"), "");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.Reason(), "cannot start " + sandbox.File("missing.exe") + ": " +
                                  platform::win32::SystemMessage(ERROR_FILE_NOT_FOUND));
}

// Wine starts a Linux program as a process of its own but hands back no handle to wait for it by:
// no program that can be waited for, whichever way it is started. The loop is left nothing to
// wait on (a null handle there failed every wait at once, and the loop spun).
TEST(StartUpdateFile, AProgramWithoutAHandleIsNoProcess) {
  const std::string linuxProgram = "Z:/bin/true";
  if (!platform::FileExists(linuxProgram)) GTEST_SKIP() << "no Linux program here (not Wine)";
  Sandbox sandbox;
  const std::string installer = sandbox.File("Setup.exe");
  CopyProgram(linuxProgram, installer);
  EXPECT_FALSE(platform::StartProcess(linuxProgram, {}).has_value());
  const auto started = platform::StartUpdateFile(installer, "");
  EXPECT_FALSE(started);
  EXPECT_NE(started.Reason().find("the shell started no process for " + installer),
            std::string::npos)
      << started.Reason();
  EXPECT_TRUE(platform::win32::UncollectedProcesses().empty());
}

// A program's end is a message of the loop, with its exit code, also while HandleMessage waits
// for a program that takes its time; a timer ticks meanwhile.
TEST(WhenProcessEnds, ReportsTheExitCodeWhileTheLoopWaits) {
  platform::TApplication application;
  int ticks = 0;
  TTimer timer(nullptr);
  timer.SetInterval(50);
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  timer.SetEnabled(true);
  const struct {
    const char* exitCode;
    const char* milliseconds;
    int expected;
  } cases[] = {
      {"0", "0", 0},
      {"3", "400", 3},
      {"259", "0", 259},  // STILL_ACTIVE's value: an ended program may still exit with it
      {"4294967295", "0", -1},
      {"3221225477", "0", static_cast<int>(0xC0000005u)},  // as a crash ends a program
  };
  for (const auto& c : cases) {
    const int ticksBefore = ticks;
    const auto exitCode =
        RunToEnd(application, ChildProgram(), {"exit", c.exitCode, c.milliseconds});
    ASSERT_TRUE(exitCode.has_value()) << c.exitCode;
    EXPECT_EQ(*exitCode, c.expected) << c.exitCode;
    if (std::string(c.milliseconds) == "400") {
      EXPECT_GE(ticks - ticksBefore, 3);
    }
  }
  EXPECT_TRUE(platform::win32::UncollectedProcesses().empty());
}

TEST(WhenProcessEnds, AnEndBeforeTheRequestStillComesAsAMessage) {
  platform::TApplication application;
  const auto process = platform::StartProcess(ChildProgram(), {"exit", "7"});
  ASSERT_TRUE(process.has_value());
  std::optional<int> first;
  int calls = 0;
  application.WhenProcessEnds(*process, [&](int code) {
    first = code;
    ++calls;
  });
  ASSERT_TRUE(ServeUntil(application, [&] { return first.has_value(); }));

  std::optional<int> late;
  application.WhenProcessEnds(*process, [&](int code) { late = code; });
  EXPECT_FALSE(late.has_value()) << "called from the request instead of the loop";
  // One HandleMessage delivers it: the news does not wait for another message to come.
  ASSERT_TRUE(ServeUntil(application, [&] { return late.has_value(); }));
  EXPECT_EQ(*late, 7);
  EXPECT_EQ(*first, 7);
  application.ProcessMessages();
  EXPECT_EQ(calls, 1);
}

// A handler may ask once more for the end of the program it hears of, and programs nobody waits
// for are collected all the same.
TEST(WhenProcessEnds, CollectsEveryProgramAndLetsAHandlerAskAgain) {
  platform::TApplication application;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(platform::StartProcess(ChildProgram(), {"exit", "0"}).has_value());
  const auto process = platform::StartProcess(ChildProgram(), {"exit", "5", "200"});
  ASSERT_TRUE(process.has_value());
  std::vector<int> heard;
  application.WhenProcessEnds(*process, [&](int code) {
    heard.push_back(code);
    application.WhenProcessEnds(*process, [&](int again) { heard.push_back(100 + again); });
  });
  ASSERT_TRUE(ServeUntil(application, [&] {
    return heard.size() == 2 && platform::win32::UncollectedProcesses().empty();
  }));
  EXPECT_EQ(heard, (std::vector<int>{5, 105}));
}

// Waiting for a program costs no CPU, with a timer ticking meanwhile: a polling wait would spend
// about as much CPU time as passes.
TEST(HandleMessage, WaitsWithoutSpendingCpu) {
  const auto cpuSeconds = [] {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](FILETIME t) {
      return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                 t.dwLowDateTime) /
             1e7;
    };
    return seconds(kernel) + seconds(user);
  };
  platform::TApplication application;
  TTimer timer(nullptr);
  timer.SetInterval(200);
  int ticks = 0;
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  timer.SetEnabled(true);
  const auto process = platform::StartProcess(ChildProgram(), {"exit", "0", "2000"});
  ASSERT_TRUE(process.has_value());
  std::optional<int> ended;
  application.WhenProcessEnds(*process, [&](int code) { ended = code; });
  const double cpuBefore = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ServeUntil(application, [&] { return ended.has_value(); }));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuBefore;
  std::printf("waited %.2f s for a program, %d timer ticks, %.3f s CPU\n", wall, ticks, cpu);
  EXPECT_GE(ticks, 5);
  EXPECT_LT(cpu, 0.2 * wall);
}

// Timers tick as messages; a handler may stop or free its own timer.
TEST(Timer, TicksAndSurvivesItsHandlerStoppingOrFreeingIt) {
  platform::TApplication application;
  int freedTicks = 0;
  int stoppedTicks = 0;
  int runningTicks = 0;
  auto* freed = new TTimer(nullptr);
  freed->SetInterval(20);
  freed->SetOnTimer([&](TObject* sender) {
    ++freedTicks;
    delete sender;
  });
  TTimer stopped(nullptr);
  stopped.SetInterval(20);
  stopped.SetOnTimer([&](TObject*) {
    ++stoppedTicks;
    stopped.SetEnabled(false);
  });
  TTimer running(nullptr);
  running.SetInterval(30);
  running.SetOnTimer([&](TObject*) { ++runningTicks; });
  freed->SetEnabled(true);
  stopped.SetEnabled(true);
  running.SetEnabled(true);
  ASSERT_TRUE(ServeUntil(application, [&] { return runningTicks >= 8; }));
  EXPECT_EQ(freedTicks, 1);
  EXPECT_EQ(stoppedTicks, 1);
  EXPECT_FALSE(stopped.Enabled());
  // Enabled again, it ticks again.
  stopped.SetEnabled(true);
  ASSERT_TRUE(ServeUntil(application, [&] { return stoppedTicks == 2; }));
}

// The search path's fully absolute folders only: empty, relative, drive-relative ("C:x") and
// rooted ("\x") entries depend on the current folder or drive, which holds a "tool.exe" too.
TEST(FindProgram, TakesTheFirstAbsoluteFolderWithTheFile) {
  Sandbox sandbox;
  for (const char* folder : {"first", "second", "third", "relative", "folder/tool.exe", "both"})
    sandbox.MakeFolder(folder);
  for (const char* file : {"first/tool.txt", "third/tool.exe", "relative/tool.exe", "tool.exe",
                           "both/tool", "both/tool.exe"})
    WriteFile(sandbox.File(file), "MZ");
  const auto windowsPath = [&](std::string_view name) {
    std::string path = sandbox.File(name);
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  };
  const std::string third = windowsPath("third");
  const std::string rooted = third.substr(2);  // "\users\...\third" on the current drive
  ASSERT_EQ(third[1], ':');

  wchar_t oldFolder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, oldFolder);
  std::wstring oldPath(32767, L'\0');
  oldPath.resize(GetEnvironmentVariableW(L"PATH", oldPath.data(), 32767));
  ASSERT_TRUE(SetCurrentDirectoryW(Wide(sandbox.Dir()).c_str()));

  const struct {
    std::string path;
    std::string name;
    std::string found;
  } cases[] = {
      {windowsPath("first") + ";" + windowsPath("second") + ";" + windowsPath("folder") + ";" +
           third,
       "tool", sandbox.File("third/tool.exe")},
      {";.;relative;" + third.substr(0, 2) + "relative;" + rooted + ";" + third, "tool",
       sandbox.File("third/tool.exe")},
      {";.;relative;" + third.substr(0, 2) + "relative;" + rooted, "tool", ""},
      {"\"" + third + "\"", "tool.exe", sandbox.File("third/tool.exe")},
      {sandbox.Dir() + "/third/", "tool", sandbox.File("third/tool.exe")},
      {windowsPath("both"), "tool", sandbox.File("both/tool.exe")},
      {windowsPath("first"), "tool.txt", sandbox.File("first/tool.txt")},
      {windowsPath("first"), "tool", ""},
      {"", "tool", ""},
  };
  for (const auto& c : cases) {
    SetEnvironmentVariableW(L"PATH", Wide(c.path).c_str());
    EXPECT_EQ(platform::FindProgram(c.name), c.found) << c.path << " " << c.name;
  }
  SetEnvironmentVariableW(L"PATH", nullptr);
  EXPECT_EQ(platform::FindProgram("tool"), "");

  SetEnvironmentVariableW(L"PATH", oldPath.c_str());
  ASSERT_TRUE(SetCurrentDirectoryW(oldFolder));
}

TEST(FileWriter, WritesManySmallPiecesExactly) {
  Sandbox sandbox;
  const std::string path = sandbox.File("dównload.bin");
  WriteFile(path, std::string(3 << 20, 'x'));  // a longer file there before is emptied
  std::string expected;
  {
    platform::FileWriter writer(path);
    char piece[1025];
    for (int n = 0; expected.size() < (1 << 20); ++n) {
      for (std::size_t i = 0; i < sizeof piece; ++i)
        piece[i] = static_cast<char>((n * 31 + i * 7) & 0xFF);
      writer.Write(piece);
      expected.append(piece, sizeof piece);
    }
    writer.Flush();
    // Readable by others while it is written.
    EXPECT_EQ(ReadFile(path).size(), expected.size());
  }
  EXPECT_TRUE(ReadFile(path) == expected);
}

TEST(FileWriter, ReportsWhatItCannotCreate) {
  Sandbox sandbox;
  sandbox.MakeFolder("folder");
  for (const std::string& path : {sandbox.File("folder"), sandbox.File("missing/file.bin")}) {
    try {
      platform::FileWriter writer(path);
      ADD_FAILURE() << "created " << path;
    } catch (const std::system_error& error) {
      EXPECT_EQ(std::string(error.what()).find("cannot create " + path), 0u) << error.what();
      EXPECT_EQ(error.code().category(), std::system_category());
      EXPECT_NE(error.code().value(), 0);
    }
  }
}

// A name that is a symbolic link is refused, and the file it points to stays as it was.
TEST(FileWriter, NeverWritesThroughASymbolicLink) {
  Sandbox sandbox;
  const std::string target = sandbox.File("target.txt");
  const std::string link = sandbox.File("link.bin");
  WriteFile(target, "keep");
  CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(),
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW(Wide(link).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system makes no symbolic links here (Wine 8 does not)";
  EXPECT_THROW(platform::FileWriter{link}, std::system_error);
  EXPECT_EQ(ReadFile(target), "keep");
}

TEST(Files, FileExistsForRegularFilesOnly) {
  Sandbox sandbox;
  WriteFile(sandbox.File("fïle.txt"), "x");
  sandbox.MakeFolder("folder");
  std::string backslashed = sandbox.File("fïle.txt");
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {sandbox.File("fïle.txt"), true}, {backslashed, true}, {sandbox.File("folder"), false},
      {sandbox.File("missing"), false}, {"NUL", false},      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::FileExists(c.path), c.exists) << c.path;
}

// The check creates (and removes) a file, so it tells what the system really allows.
TEST(Files, FolderWritableTriesAndSaysWhyNot) {
  Sandbox sandbox;
  WriteFile(sandbox.File("file.txt"), "x");
  for (const std::string& folder : {sandbox.Dir(), sandbox.Dir() + "/"}) {
    const auto writable = platform::FolderWritable(folder);
    EXPECT_TRUE(writable) << writable.Reason();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(FsPath(sandbox.Dir())), fs::directory_iterator()),
            1)
      << "the trial file was left behind";
  for (const std::string& folder : {sandbox.File("missing"), sandbox.File("missing/deeper"),
                                    sandbox.File("file.txt"), std::string()}) {
    const auto writable = platform::FolderWritable(folder);
    EXPECT_FALSE(writable) << folder;
    EXPECT_FALSE(writable.Reason().empty()) << folder;
  }
  EXPECT_EQ(platform::FolderWritable(sandbox.File("missing")).Reason(),
            platform::win32::SystemMessage(ERROR_PATH_NOT_FOUND));
}

TEST(Files, TempPathFollowsTmpWithSlashes) {
  Sandbox sandbox;
  std::wstring old(32767, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"TMP", old.data(), 32767);
  old.resize(length);
  std::string backslashed = sandbox.Dir();
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  SetEnvironmentVariableW(L"TMP", Wide(backslashed).c_str());
  const std::string temp = platform::TempPath();
  SetEnvironmentVariableW(L"TMP", length != 0 ? old.c_str() : nullptr);
  EXPECT_EQ(temp, sandbox.Dir() + "/");
}

TEST(Environment, KnowsItsOwnFileAndFlags) {
  const std::string self = platform::ExecutablePath();
  EXPECT_EQ(self.find('\\'), std::string::npos) << self;
  ASSERT_GT(self.size(), 3u);
  EXPECT_EQ(self.substr(1, 2), ":/") << self;
  EXPECT_TRUE(platform::FileExists(self)) << self;
  const std::string name = platform::ProgramName();
  EXPECT_EQ(self.substr(self.rfind('/') + 1), name + ".exe") << self;

  const struct {
    const wchar_t* value;
    bool on;
  } cases[] = {{L"1", true},   {L"0", false}, {L"10", false},
               {L" 1", false}, {L"", false},  {nullptr, false}};
  for (const auto& c : cases) {
    SetEnvironmentVariableW(L"ORVO_TEST_SWITCH", c.value);
    EXPECT_EQ(platform::EnvironmentFlag("ORVO_TEST_SWITCH"), c.on)
        << (c.value != nullptr ? PortablePath(c.value) : "(unset)");
  }
  SetEnvironmentVariableW(L"ORVO_TEST_SWITCH", nullptr);
  EXPECT_EQ(platform::SystemErrorText(ERROR_ACCESS_DENIED),
            platform::win32::SystemMessage(ERROR_ACCESS_DENIED));
}

TEST(Sleep, ReturnsOnlyOnceTheDeadlineHasPassed) {
  for (const int microseconds : {0, 100, 1000, 5000, 15'600, 40'000}) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    platform::SleepUntil(deadline);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_GE(now, deadline) << microseconds;
    std::printf("pause of %6d us: %6lld us late\n", microseconds,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(now - deadline).count()));
  }
}

// The version resource that windres wrote into the child program, as the reader and as the
// system's own version API see it, also while the program runs.
TEST(FileVersion, ReadsTheVersionResourceOfAProgram) {
  Sandbox sandbox;
  const std::string program = sandbox.File("ünï child.exe");
  ASSERT_TRUE(CopyFileW(Wide(ChildProgram()).c_str(), Wide(program).c_str(), TRUE));

  DWORD ignored = 0;
  const std::wstring wide = Wide(program);
  std::vector<char> info(GetFileVersionInfoSizeW(wide.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(wide.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
  const platform::FileVersion system = {
      HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
      HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
  EXPECT_EQ(system, (platform::FileVersion{7, 300, 65535, 42}));

  EXPECT_EQ(platform::ReadFileVersionFile(program), system);
  EXPECT_EQ(platform::GetFileVersionString(program), "7.300.65535.42");

  // The program runs until its mark is removed.
  const std::string running = sandbox.File("running");
  const auto process = platform::StartProcess(program, {"hold", running});
  ASSERT_TRUE(process.has_value());
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (!fs::exists(FsPath(running)) && std::chrono::steady_clock::now() < deadline)
    Sleep(10);
  ASSERT_TRUE(fs::exists(FsPath(running))) << "the program never ran";
  EXPECT_EQ(platform::ReadFileVersionFile(program), system) << "while it runs";
  fs::remove(FsPath(running));

  WriteFile(sandbox.File("short.exe"), "MZ");
  sandbox.MakeFolder("folder.exe");
  for (const std::string& path :
       {sandbox.File("short.exe"), sandbox.File("folder.exe"), sandbox.File("missing.exe"),
        std::string("NUL"), std::string("\\\\.\\pipe\\orvo-no-such-pipe")})
    EXPECT_FALSE(platform::ReadFileVersionFile(path).has_value()) << path;

  platform::TApplication application;
  EXPECT_EQ(WaitForEnd(application, process), 0);
}

}  // namespace
