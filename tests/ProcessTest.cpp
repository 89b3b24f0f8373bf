#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/Application.h"
#include "platform/Process.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestProgram.h"

namespace testsupport {
namespace {

using Args = std::vector<std::string>;

TEST(SplitParameters, GroupsByDoubleQuotesAndExpandsNothing) {
  const struct {
    const char* text;
    Args args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"/S /D=x", {"/S", "/D=x"}},
      {"  a\t b  ", {"a", "b"}},
      {R"("C:\Program Files\Orvo" next)", {"C:\\Program Files\\Orvo", "next"}},
      {R"(pre"mid dle"post)", {"premid dlepost"}},
      {R"("" x)", {"", "x"}},
      {R"("unclosed quote)", {"unclosed quote"}},
      {"; rm -rf / $(id) `id` $HOME 'a b' *",
       {";", "rm", "-rf", "/", "$(id)", "`id`", "$HOME", "'a", "b'", "*"}},
      {R"(a\"b)", {"a\\b"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::SplitParameters(c.text), c.args) << c.text;
}

TEST(StartProcess, StartsTheFileItselfInTheGivenFolder) {
  Sandbox sandbox;
  const std::string program = sandbox.File("tool");
  // It writes its current folder, the file it runs from and its arguments, a line each.
  WriteTestProgram(program, {.invocation = sandbox.File("out.txt")});
  std::filesystem::create_directory(sandbox.File("work"));

  const auto pid = platform::StartProcess(program, {"$(id)"}, sandbox.File("work"));
  ASSERT_TRUE(pid.has_value());
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(sandbox.File("out.txt")); }));
  EXPECT_EQ(sandbox.Read("out.txt"), sandbox.File("work") + "\n" + program + "\n$(id)\n");

  // What cannot be started is reported, never handed to a shell.
  sandbox.Write("data.bin", "not a program");
  chmod(sandbox.File("data.bin").c_str(), 0644);
  EXPECT_FALSE(platform::StartProcess(sandbox.File("data.bin"), {}).has_value());
  EXPECT_FALSE(platform::StartProcess(sandbox.File("missing"), {}).has_value());
}

// A program's end is a message of the loop, with its exit code; a program that a signal ended
// counts as a shell counts it.
TEST(WhenProcessEnds, ReportsTheExitCodeAsAMessage) {
  Sandbox sandbox;
  sandbox.Write("exits", "#!/bin/sh\nexit \"$1\"\n");
  sandbox.Write("killed", "#!/bin/sh\nkill -KILL $$\n");
  chmod(sandbox.File("exits").c_str(), 0755);
  chmod(sandbox.File("killed").c_str(), 0755);
  platform::TApplication application;
  const struct {
    std::string program;
    Args args;
    int exitCode;
  } cases[] = {
      {"exits", {"0"}, 0},
      {"exits", {"3"}, 3},
      {"exits", {"255"}, 255},
      {"killed", {}, 128 + 9},
  };
  for (const auto& c : cases) {
    const auto process = platform::StartProcess(sandbox.File(c.program), c.args);
    ASSERT_TRUE(process.has_value()) << c.program;
    std::optional<int> ended;
    int calls = 0;
    application.WhenProcessEnds(*process, [&](int code) {
      ended = code;
      ++calls;
    });
    ASSERT_TRUE(WaitFor([&] { return ended.has_value(); })) << c.program;
    EXPECT_EQ(*ended, c.exitCode) << c.program;
    application.ProcessMessages();
    EXPECT_EQ(calls, 1) << c.program;
  }
}

TEST(WhenProcessEnds, AnEndBeforeTheRequestStillComesAsAMessage) {
  Sandbox sandbox;
  sandbox.Write("exits", "#!/bin/sh\nexit 7\n");
  chmod(sandbox.File("exits").c_str(), 0755);
  platform::TApplication application;
  const auto process = platform::StartProcess(sandbox.File("exits"), {});
  ASSERT_TRUE(process.has_value());
  // One request before the end, one after it: both hear of it from the loop.
  std::optional<int> first;
  application.WhenProcessEnds(*process, [&](int code) { first = code; });
  ASSERT_TRUE(WaitFor([&] { return first.has_value(); }));

  std::optional<int> late;
  application.WhenProcessEnds(*process, [&](int code) { late = code; });
  EXPECT_FALSE(late.has_value()) << "called from the request instead of the loop";
  ASSERT_TRUE(WaitFor([&] { return late.has_value(); }));
  EXPECT_EQ(*late, 7);
  EXPECT_EQ(*first, 7);
}

// The main program's fallback: the search path's absolute folders only, never the current folder.
TEST(FindProgram, TakesTheFirstAbsoluteFolderWithAnExecutableFile) {
  Sandbox sandbox;
  for (const char* folder : {"first", "second", "third", "relative", "folder/tool"})
    std::filesystem::create_directories(sandbox.File(folder));
  sandbox.Write("first/tool", "not executable");
  chmod(sandbox.File("first/tool").c_str(), 0644);
  for (const char* file : {"third/tool", "relative/tool", "tool"}) {
    sandbox.Write(file, "#!/bin/sh\n");
    chmod(sandbox.File(file).c_str(), 0755);
  }
  const std::string oldFolder = std::filesystem::current_path();
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath != nullptr ? oldPath : "";
  ASSERT_EQ(chdir(sandbox.Dir().c_str()), 0);

  const struct {
    std::string path;
    std::string found;
  } cases[] = {
      // "second" lacks the file and "folder" holds a folder of that name.
      {sandbox.File("first") + ":" + sandbox.File("second") + ":" + sandbox.File("folder") + ":" +
           sandbox.File("third"),
       sandbox.File("third/tool")},
      // Empty and relative entries name the current folder, which holds a "tool" too.
      {"::.:relative:" + sandbox.File("third"), sandbox.File("third/tool")},
      {"::.:relative", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(platform::FindProgram("tool"), c.found) << c.path;
  }
  unsetenv("PATH");
  EXPECT_EQ(platform::FindProgram("tool"), "");

  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_EQ(chdir(oldFolder.c_str()), 0);
}

}  // namespace
}  // namespace testsupport
