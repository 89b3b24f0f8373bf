// The file writer's file on POSIX systems.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileWriter.h"
#include "platform/posix/Descriptors.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

void FileWriter::Open() {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path_);
  // An emptied file keeps its mode: a download must never inherit the execute bit of the update
  // it replaces. Only a regular file's mode is ours to set (a device such as /dev/null is not).
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fchmod(fd, 0644) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "cannot set the mode of " + path_);
  }
  file_ = fd;
}

std::error_code FileWriter::WriteAll(std::span<const char> bytes) {
  if (posix::WriteAll(static_cast<int>(file_), bytes)) return {};
  return {errno, std::generic_category()};
}

void FileWriter::Close() noexcept {
  if (file_ >= 0) ::close(static_cast<int>(file_));
  file_ = -1;
}

}  // namespace platform
