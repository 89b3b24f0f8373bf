#pragma once
// Programs for the tests to start: copies of orvo-test-program (test_program_main.cpp) with
// settings appended that say what the copy does. A copy stays a program when it is renamed,
// padded or signed, since the loader ignores the bytes after the program, so the same bytes serve
// as a main program, as an update and as an installer.

#include <cstddef>
#include <string>

namespace testsupport {

// What a copy of the test program does when it runs, in this order.
// Every member has an initializer, so that a test names only what it sets:
// TestProgram({.log = log, .who = "main"}).
struct ProgramSettings {
  // Appends "<who> began <where>" when it starts and "<who> ended <where>" before it ends.
  std::string log{};
  std::string who = "program";
  std::string where{};  // "": its current folder
  // Writes its arguments to this file, one a line (nothing for none).
  std::string arguments{};
  // Writes its current folder, the file it runs from and its arguments to this file, one a line.
  std::string invocation{};
  // Writes its environment to this file, one NAME=VALUE a line.
  std::string environment{};
  // Puts `payload` in the folder above its own under this name, executable, by a rename.
  std::string install{};
  std::string payload{};
  // Removes this entry of the folder above its own (before it installs anything).
  std::string remove{};
  int sleepSeconds = 0;  // before it ends
  int exitCode = 0;      // the status it ends with
  // The build of the program that carries this file version ("1.9.0.0"); "": none. The builds
  // are listed in tests/CMakeLists.txt.
  std::string version{};
  // The Windows build whose manifest asks for administrator rights (it has no file version).
  bool administrator = false;
};

// Which build of the program the copies come from: the folder that holds orvo-test-program and
// its versioned builds, and the programs' file suffix (".exe" for the Windows build). Until this
// is called, the build made beside the tests for this system.
void UseTestPrograms(std::string folder, std::string suffix);
void UseNativeTestPrograms();
// The release platform of the test programs in use: "windows-x86_64" for the Windows build's,
// this build's own otherwise.
std::string TestProgramPlatform();

// The program's bytes with `settings`, padded to `size` bytes when it is shorter. Throws
// std::runtime_error when the program cannot be read.
std::string TestProgram(const ProgramSettings& settings, std::size_t size = 0);

// The program with `settings` written to `path` as an executable file.
void WriteTestProgram(const std::string& path, const ProgramSettings& settings);

// A program that records its start and its end in `log` as `who`, waiting `sleepSeconds` between.
inline std::string RecorderProgram(const std::string& log, const std::string& who,
                                   int sleepSeconds = 0) {
  return TestProgram({.log = log, .who = who, .sleepSeconds = sleepSeconds});
}

// A program that writes its arguments to `argsFile`, one a line.
inline std::string ArgumentRecorderProgram(const std::string& argsFile) {
  return TestProgram({.arguments = argsFile});
}

}  // namespace testsupport
