#pragma once
// Starting programs: always the file itself through posix_spawn, never a shell, so no text
// that reaches an argument can run a command of its own.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a parameter text into arguments: blanks and tabs separate them, double quotes group
// (and are removed), "" stands for an empty argument. Nothing is expanded or escaped: "$", "`",
// ";", "\" and the like are ordinary characters.
std::vector<std::string> SplitParameters(std::string_view parameters);

// Starts `path` with `args` (argv[0] is `path`) in `workingFolder` (the current folder when
// empty) and the current environment. Returns the process id, or nullopt when it could not be
// started (missing, not executable, not a program). The message loop reaps the child when it
// ends and then calls `onExit`, if given, with its wait status.
std::optional<pid_t> StartProcess(const std::string& path, const std::vector<std::string>& args,
                                  const std::string& workingFolder = {},
                                  std::function<void(int status)> onExit = {});

}  // namespace platform
