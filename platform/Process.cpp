// The portable part of starting programs; the start itself is each system's
// (posix/ProcessPosix.cpp, win32/ProcessWin32.cpp).

#include "platform/Process.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

std::vector<std::string> SplitParameters(std::string_view parameters) {
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  for (const char c : parameters) {
    if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) args.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) args.push_back(std::move(current));
  return args;
}

}  // namespace platform
