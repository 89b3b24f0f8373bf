#pragma once
// Starting programs: always the file itself, never a shell, so no text that reaches an argument
// can run a command of its own. The system's side is in posix/ProcessPosix.cpp and
// win32/ProcessWin32.cpp.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace platform {

class TApplication;

// A started program. Copies refer to the same program; what the system knows it by (a process
// id, a process handle) stays inside the platform. Its end is a message of the application's
// loop: TApplication::WhenProcessEnds.
class TProcess {
 public:
  struct State;  // each system's own
  explicit TProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  friend class TApplication;
  std::shared_ptr<State> state_;
};

// Splits a parameter text into arguments: blanks and tabs separate them, double quotes group
// (and are removed), "" stands for an empty argument. Nothing is expanded or escaped: "$", "`",
// ";", "\" and the like are ordinary characters.
[[nodiscard]] std::vector<std::string> SplitParameters(std::string_view parameters);

// Starts `path` with `args` (argv[0] is `path`) in `workingFolder` (the current folder when
// empty) and the current environment. nullopt when it could not be started (missing, not
// executable, not a program; on Windows also a .bat or .cmd file, which only the command
// interpreter runs), or was started with nothing to wait for it by (Wine runs a Linux program
// so). A program nobody waits for still leaves nothing behind when it ends: the message loop
// collects it.
[[nodiscard]] std::optional<TProcess> StartProcess(const std::string& path,
                                                   const std::vector<std::string>& args,
                                                   const std::string& workingFolder = {});

// Starts a verified update file as the system starts a file that its user opens, so that it can
// be waited for. On Windows that is the shell's default action for the file (ShellExecuteExW):
// an installer whose manifest asks for administrator rights raises the elevation prompt, an .msi
// goes to the system's installer, and `parameters` reach the file as the one text they are; only
// an .exe or an .msi is started there. Elsewhere the file itself is started (StartProcess) with
// `parameters` split by SplitParameters. A failure when nothing was started that can be waited
// for: the file could not be started, the user declined the elevation, or the shell handed the
// file on without a process of its own.
Result<TProcess> StartUpdateFile(const std::string& path, const std::string& parameters);

// The program `name` from the search path (PATH): the first of its absolute folders that holds
// an executable regular file of that name, joined with it; "" when none does. Relative and empty
// entries, which name the current folder, are skipped: a program never comes from there. On
// Windows, which has no execute bit, any regular file counts, and a `name` without an extension
// is looked for as `name`.exe first.
[[nodiscard]] std::string FindProgram(std::string_view name);

}  // namespace platform
