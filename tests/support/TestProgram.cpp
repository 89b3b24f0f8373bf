#include "tests/support/TestProgram.h"

#include <filesystem>
#include <stdexcept>

#include "platform/Environment.h"
#include "tests/support/Sandbox.h"
#include "webupdate/ReleasePlatform.h"

namespace testsupport {
namespace {

// The build of the program with `version` (tests/CMakeLists.txt names them so).
struct ProgramBuild {
  std::string folder = ORVO_TEST_PROGRAM_DIR;
  std::string suffix = ORVO_EXECUTABLE_SUFFIX;
};
ProgramBuild& CurrentBuild() {
  static ProgramBuild build;
  return build;
}

// The build of the program that `settings` ask for.
std::string ProgramFile(const ProgramSettings& settings) {
  std::string name = "orvo-test-program";
  if (settings.administrator) name += "-administrator";
  if (!settings.version.empty()) name += "-" + settings.version;
  const std::string path = CurrentBuild().folder + "/" + name + CurrentBuild().suffix;
  if (!std::filesystem::exists(path))
    throw std::runtime_error("no test program " + path +
                             ": tests/CMakeLists.txt builds one for "
                             "each version the tests use");
  return path;
}

void Setting(std::string& block, const char* name, const std::string& value) {
  if (value.find('\n') != std::string::npos)
    throw std::invalid_argument(std::string("a test program's ") + name + " is one line");
  if (!value.empty()) block += std::string(name) + " " + value + "\n";
}

}  // namespace

void UseTestPrograms(std::string folder, std::string suffix) {
  CurrentBuild() = {std::move(folder), std::move(suffix)};
}

void UseNativeTestPrograms() {
  CurrentBuild() = {};
}

std::string TestProgramPlatform() {
  return CurrentBuild().suffix == ".exe" ? std::string(webupdate::kWindowsX86_64)
                                         : platform::BuildPlatform();
}

std::string TestProgram(const ProgramSettings& settings, std::size_t size) {
  std::string program = ReadFile(ProgramFile(settings));
  // The payload lies between the program and its settings; the program reads the last settings
  // block of its file, so a payload that is a test program of its own does not mislead it.
  const std::size_t payloadAt = program.size();
  program += settings.payload;
  std::string block = "\n[orvo-test-program settings]\n";
  Setting(block, "log", settings.log);
  Setting(block, "who", settings.who);
  Setting(block, "where", settings.where);
  Setting(block, "arguments", settings.arguments);
  Setting(block, "invocation", settings.invocation);
  Setting(block, "environment", settings.environment);
  Setting(block, "install", settings.install);
  if (!settings.install.empty())
    Setting(block, "payload",
            std::to_string(payloadAt) + " " + std::to_string(settings.payload.size()));
  Setting(block, "remove", settings.remove);
  if (settings.sleepSeconds > 0) Setting(block, "sleep", std::to_string(settings.sleepSeconds));
  if (settings.exitCode != 0) Setting(block, "exit", std::to_string(settings.exitCode));
  program += block + "end\n";
  if (program.size() < size) program += std::string(size - program.size(), '#');
  return program;
}

void WriteTestProgram(const std::string& path, const ProgramSettings& settings) {
  // Written beside and renamed over, as an installer replaces a program: the copy that a test
  // started before may still be running (it logs its end just before it exits), and a running
  // program's file cannot be opened for writing.
  const std::string beside = path + ".new";
  WriteFile(beside, TestProgram(settings));
  std::filesystem::permissions(
      beside, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
  std::filesystem::rename(beside, path);
}

}  // namespace testsupport
