#pragma once
// What this process was started as: its own program file, its arguments and its environment. The
// system's side is in posix/EnvironmentPosix.cpp and win32/EnvironmentWin32.cpp.

#include <string>
#include <vector>

namespace platform {

// The full path of this program's file, with "/" between folders; "" when the system cannot tell.
[[nodiscard]] std::string ExecutablePath();

// The program's arguments after its own name, as UTF-8 (`argc` and `argv` are main's; Windows
// reads the wide command line instead, so no character is lost to a code page).
[[nodiscard]] std::vector<std::string> ProgramArguments(int argc, char** argv);

// The release platform this program was built for, as a signed release names it:
// "linux-x86_64", "windows-x86_64" ("linux-aarch64" and the like elsewhere).
[[nodiscard]] std::string BuildPlatform();
// The name the program goes by in its reports: its file's name without folder or ".exe".
[[nodiscard]] std::string ProgramName();

// The system's text for one of its error codes (errno on POSIX, GetLastError() on Windows).
[[nodiscard]] std::string SystemErrorText(int code);

// One line of the program's diagnostic log, on standard error. A windowed program on Windows has
// none unless its starter redirected it (to a file, say), so there the line also goes to the
// debugger (OutputDebugString), where a debugger or DebugView shows it.
void WriteDiagnosticLine(const std::string& line);

// Adds `line` and a line break at the end of the file at `path`, made when missing, in one write
// (lines of several programs that share the file never mix). False when the file cannot be
// written: a log never stops what it records.
bool AppendDiagnosticLine(const std::string& path, const std::string& line);

// The environment variable `name`'s value; empty when it is not set.
[[nodiscard]] std::string EnvironmentValue(const char* name);

// Whether the environment variable `name` is set to exactly "1": a switch such as a diagnostic
// log's.
[[nodiscard]] bool EnvironmentFlag(const char* name);

}  // namespace platform
