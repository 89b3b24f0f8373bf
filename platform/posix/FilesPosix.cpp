// Files and folders on POSIX systems.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Files.h"
#include "platform/posix/Descriptors.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

// An empty TMPDIR counts as unset, which also keeps path.back() defined. The result ends in a
// slash, so "/var/tmp" gives "/var/tmp/".
std::string TempPath() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

// stat follows links, so a link to a regular file counts.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> ReadFileHead(const std::string& path, std::size_t count) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would block before the file type is
  // checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> head;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    head.emplace(count, '\0');
    const ssize_t got = ::pread(fd, head->data(), count, 0);
    // A file shorter than count gives a shorter string: 3 bytes when 8 are asked for.
    if (got < 0)
      head.reset();
    else
      head->resize(static_cast<std::size_t>(got));
  }
  ::close(fd);
  return head;
}

bool IsExecutableFile(const std::string& path) {
  return FileExists(path) && ::access(path.c_str(), X_OK) == 0;
}

// The temporary file is in the same folder, so rename stays on one file system and swaps the
// content in one step.
Result<void> ReplaceFileContent(const std::string& path, std::string_view content) {
  std::string beside = path + ".XXXXXX";
  const int fd = ::mkostemp(beside.data(), O_CLOEXEC);
  if (fd < 0) return Failure{"cannot write beside " + path + ": " + std::strerror(errno)};
  // mkostemp creates the file with mode 0600. The fsync comes before the rename, so the name does
  // not point at unflushed content.
  bool written = ::fchmod(fd, 0644) == 0 && posix::WriteAll(fd, content) && ::fsync(fd) == 0;
  // close stands first in the condition so that it runs even after a failed write.
  written = (::close(fd) == 0) && written;
  if (!written || ::rename(beside.c_str(), path.c_str()) != 0) {
    Failure failure{"cannot write " + path + ": " + std::strerror(errno)};
    ::unlink(beside.c_str());
    return failure;
  }
  return {};
}

Result<void> FolderWritable(const std::string& folder) {
  // Creating or renaming entries needs search permission on the folder as well as write
  // permission.
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return {};
  return Failure{std::strerror(errno)};
}

}  // namespace platform
