// The portable part of the file: keeping its last failure. The system's side is in
// posix/FilePosix.cpp and win32/FileWin32.cpp.

#include "platform/File.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

bool File::Fail(Failure failure, std::error_code error) {
  failure_ = failure;
  error_ = error;
  return false;
}

}  // namespace platform
