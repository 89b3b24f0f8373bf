// The portable part of files and folders; the system's side is in posix/FilesPosix.cpp and
// win32/FilesWin32.cpp.

#include "platform/Files.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

std::string_view LastPathComponent(std::string_view name) {
  const auto separator = name.find_last_of("\\/:");
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

}  // namespace platform
