#pragma once
// The subcommands of orvo-publish. Each takes the arguments after its own name and returns the
// exit code; failures are thrown and reported by main as one line.

#include <span>
#include <stdexcept>
#include <string>

namespace publish {

// The command line is wrong: reported with a pointer to the command's help, exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The work could not be done (a missing file, a wrong key, a bad signature): exit code 1.
// The exit codes are listed in orvo-publish --help (Main.cpp) and the README.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Args = std::span<const std::string>;

// Something the launcher would not do as the publisher expects, which does not stop the command:
// one line on standard error.
void Warn(const std::string& message);

int RunKeygen(Args args);
int RunSign(Args args);
int RunVerify(Args args);
int RunPage(Args args);
int RunCheck(Args args);

}  // namespace publish
