#pragma once
// What a started program is on POSIX systems, shared by its start (ProcessPosix.cpp) and the
// message loop that reports its end (ApplicationPosix.cpp).

#include <sys/types.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/Process.h"

namespace platform {

struct TProcess::State {
  pid_t pid = 0;
  std::optional<int> exitCode;                  // once the loop has collected the program
  std::vector<std::function<void(int)>> onEnd;  // called then, in order
};

}  // namespace platform
