#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Process.h"
#include "tests/support/Sandbox.h"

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
      {"; rm -rf / $(id) `id` $HOME 'a b' *", {";", "rm", "-rf", "/", "$(id)", "`id`", "$HOME", "'a", "b'", "*"}},
      {R"(a\"b)", {"a\\b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitParameters(c.text), c.args) << c.text;
}

TEST(StartProcess, StartsTheFileItselfInTheGivenFolder) {
  Sandbox sandbox;
  const std::string script = sandbox.File("tool");
  // Writes beside the result first, so that the result appears whole.
  sandbox.Write("tool", "#!/bin/sh\n{ pwd; printf '%s\\n' \"$0\" \"$2\"; } > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n");
  chmod(script.c_str(), 0755);
  std::filesystem::create_directory(sandbox.File("work"));

  const auto pid = platform::StartProcess(script, {sandbox.File("out.txt"), "$(id)"}, sandbox.File("work"));
  ASSERT_TRUE(pid.has_value());
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(sandbox.File("out.txt")); }));
  EXPECT_EQ(sandbox.Read("out.txt"), sandbox.File("work") + "\n" + script + "\n$(id)\n");

  // What cannot be started is reported, never handed to a shell.
  sandbox.Write("data.bin", "not a program");
  chmod(sandbox.File("data.bin").c_str(), 0644);
  EXPECT_FALSE(platform::StartProcess(sandbox.File("data.bin"), {}).has_value());
  EXPECT_FALSE(platform::StartProcess(sandbox.File("missing"), {}).has_value());
}

}  // namespace
}  // namespace testsupport
