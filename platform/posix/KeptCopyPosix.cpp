// The kept copy on POSIX systems: mkdtemp for the folder, the copy made with copy_file_range
// (which shares the blocks where the file system can), rename to put it back.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/KeptCopy.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/UniqueFd.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

std::string Reason() {
  return std::strerror(errno);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// Copies every byte of `in` to `out`; false with errno set on a failure.
bool CopyAll(int in, int out) {
  for (;;) {
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (copied == 0) return true;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;  // this file system copies no ranges: plain reads and writes
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!posix::WriteAll(out, {buffer, static_cast<std::size_t>(got)})) return false;
  }
}

}  // namespace

KeptCopy::KeptCopy(const std::string& path) : original_(path) {
  const posix::UniqueFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!in.valid() || ::fstat(in.get(), &info) != 0)
    throw std::runtime_error("cannot read " + path + ": " + Reason());
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(path + " is no regular file");

  std::string pattern = FolderOf(path) + ".orvo-update-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a private folder beside " + path + ": " + Reason());
  folder_ = pattern;
  copy_ = folder_ + "/kept";
  const posix::UniqueFd out(
      ::open(copy_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const bool copied = out.valid() && CopyAll(in.get(), out.get()) &&
                      ::fchmod(out.get(), info.st_mode & 0777) == 0 && ::fsync(out.get()) == 0;
  if (!copied) {
    const std::string why = Reason();
    ::unlink(copy_.c_str());
    ::rmdir(folder_.c_str());
    throw std::runtime_error("cannot keep a copy of " + path + ": " + why);
  }
}

KeptCopy::~KeptCopy() {
  if (!restored_) ::unlink(copy_.c_str());
  ::rmdir(folder_.c_str());
}

Result<void> KeptCopy::Restore() {
  if (restored_) return Failure{"the copy of " + original_ + " was put back already"};
  if (::rename(copy_.c_str(), original_.c_str()) != 0) {
    return Failure{"cannot put back " + original_ + ": " + Reason()};
  }
  restored_ = true;
  return {};
}

}  // namespace platform
