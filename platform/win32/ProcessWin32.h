#pragma once
// What a started program is on Windows, shared by its start (ProcessWin32.cpp) and the message
// loop that waits for its end and reports it (ApplicationWin32.cpp).

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Process.h"
#include "platform/win32/Win32Text.h"

namespace platform {

struct TProcess::State {
  win32::UniqueHandle process;                  // until the loop has collected the program
  std::optional<int> exitCode;                  // once the loop has collected the program
  std::vector<std::function<void(int)>> onEnd;  // called then, in order
};

namespace win32 {

// The started programs the loop has not collected yet, oldest first. StartProcess adds each
// one; the loop takes it out when it has ended, so a program ends up collected whether or not
// anyone waits for it. The loop's thread owns the list.
std::vector<std::shared_ptr<TProcess::State>>& UncollectedProcesses();

}  // namespace win32
}  // namespace platform
