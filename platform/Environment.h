#pragma once
// What this process was started as: its own program file and its environment. The system's side
// is in posix/EnvironmentPosix.cpp.

#include <string>

namespace platform {

// The full path of this program's file; "" when the system cannot tell.
[[nodiscard]] std::string ExecutablePath();

// Whether the environment variable `name` is set to exactly "1": a switch such as a diagnostic
// log's.
[[nodiscard]] bool EnvironmentFlag(const char* name);

}  // namespace platform
