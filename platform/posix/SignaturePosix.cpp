// The signature functions' file on POSIX: a descriptor, read and written at offsets with pread
// and pwrite, and its mode. The flow over it is SignatureFiles.cpp.

#include "platform/SignatureFile.h"
#include "platform/posix/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

// The permission bits without any execute bit.
mode_t WithoutExecute(mode_t mode) {
  return (mode & 07777) & ~static_cast<mode_t>(0111);
}

bool RemoveExecuteBits(int fd, const struct stat& info) {
  return (info.st_mode & 0111) == 0 || ::fchmod(fd, WithoutExecute(info.st_mode)) == 0;
}

// The file could not be opened for writing (for example a read-only file of ours): still honour
// "no execute bit on failure" when the file can at least be opened for reading and is ours.
void StripExecuteReadOnly(const std::string& path) {
  const posix::UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  (void)RemoveExecuteBits(fd.get(), info);
}

int OpenFlags(SignatureFile::Access access) {
  // O_NONBLOCK and O_NOCTTY only matter for what is not a regular file (a FIFO, a terminal):
  // opening it must neither hang nor change the controlling terminal before fstat rejects it.
  switch (access) {
    case SignatureFile::Access::Check:
      return O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    case SignatureFile::Access::Append:
      return O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    case SignatureFile::Access::Read:
      break;
  }
  return O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
}

}  // namespace

const std::size_t SignatureFile::kChunkSize = std::size_t{64} * 1024;

SignatureFile::SignatureFile(const std::string& path, Access access)
    : file_(::open(path.c_str(), OpenFlags(access))) {
  if (IsOpen()) return;
  error_ = errno;
  // Only the check names a folder as such; appending gives the system's reason (EISDIR).
  if (access != Access::Check) return;
  namesFolder_ = error_ == EISDIR;
  if (error_ == EACCES || error_ == EPERM || error_ == EROFS) StripExecuteReadOnly(path);
}

SignatureFile::~SignatureFile() {
  if (owned_ && IsOpen()) ::close(static_cast<int>(file_));
}

bool SignatureFile::Examine(Facts& facts) {
  struct stat info {};
  if (::fstat(static_cast<int>(file_), &info) != 0) {
    error_ = errno;
    return false;
  }
  facts.kind = S_ISREG(info.st_mode)   ? Kind::RegularFile
               : S_ISLNK(info.st_mode) ? Kind::SymbolicLink
                                       : Kind::Other;
  facts.size = static_cast<std::uint64_t>(info.st_size);
  facts.links = static_cast<std::uint64_t>(info.st_nlink);
  return true;
}

bool SignatureFile::ReadAt(std::span<std::uint8_t> bytes, std::uint64_t offset) {
  if (posix::ReadAllAt(static_cast<int>(file_), bytes.data(), bytes.size(), offset)) return true;
  error_ = errno;
  return false;
}

bool SignatureFile::WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n =
        ::pwrite(static_cast<int>(file_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = errno;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool SignatureFile::CutAt(std::uint64_t size) {
  if (::ftruncate(static_cast<int>(file_), static_cast<off_t>(size)) == 0) return true;
  error_ = errno;
  return false;
}

bool SignatureFile::RemoveExecute() {
  struct stat info {};
  if (::fstat(static_cast<int>(file_), &info) == 0 &&
      RemoveExecuteBits(static_cast<int>(file_), info))
    return true;
  error_ = errno;
  return false;
}

bool SignatureFile::MakeExecutable() {
  if (::fchmod(static_cast<int>(file_), 0755) == 0) return true;
  error_ = errno;
  return false;
}

std::string SignatureFile::Reason() const {
  return std::strerror(error_);
}

}  // namespace platform
