// The file on POSIX systems: a descriptor, read and written at offsets with pread and pwrite.

#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/Descriptors.h"
#include "platform/posix/UniqueFd.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

struct File::State {
  int fd = -1;
};

namespace {

// The descriptor, -1 when there is none (a moved-from file): the system then refuses the call.
int Fd(const File::State* state) {
  return state != nullptr ? state->fd : -1;
}

// Reads exactly `size` bytes at `offset`, again after an interrupting signal. False when the
// system refuses (errno set) or the file ends first (errno 0).
bool ReadAllAt(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

int OpenFlags(const File::Options& options) {
  // O_NONBLOCK so that opening a pipe or a terminal never waits (it is taken away again once
  // open), O_NOCTTY so that a terminal does not become ours.
  int flags = (options.write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (options.create) flags |= O_CREAT;
  // O_EXCL refuses a symbolic link at the name as well.
  if (options.createNew) flags |= O_CREAT | O_EXCL;
  if (!options.followLinks) flags |= O_NOFOLLOW;
  return flags;
}

}  // namespace

File::File(const std::string& path, const Options& options) {
  const mode_t mode = options.createNew ? 0600 : 0644;
  posix::UniqueFd fd(::open(path.c_str(), OpenFlags(options), mode));
  if (!fd.valid()) {
    (void)Fail();
    return;
  }
  // Reads and writes wait as usual once the file is open.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    (void)Fail();
    return;
  }
  state_.reset(new State{fd.release()});
}

void File::CloseState::operator()(State* state) const noexcept {
  ::close(state->fd);
  delete state;  // NOLINT(cppcoreguidelines-owning-memory): the unique_ptr's deleter
}

std::optional<File::Status> File::GetStatus() {
  struct stat info {};
  if (::fstat(Fd(state_.get()), &info) != 0) {
    (void)Fail();
    return std::nullopt;
  }
  Status status;
  status.regular = S_ISREG(info.st_mode);
  status.device = S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.links = static_cast<std::uint64_t>(info.st_nlink);
  status.permissions = info.st_mode & 07777;
  return status;
}

bool File::ReadAt(std::span<std::uint8_t> bytes, std::uint64_t offset) {
  if (ReadAllAt(Fd(state_.get()), bytes.data(), bytes.size(), offset)) return true;
  if (errno == 0) return Fail(Failure::EndOfFile, {});
  return Fail();
}

bool File::WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n =
        ::pwrite(Fd(state_.get()), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail();
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::optional<std::size_t> File::Read(std::span<std::uint8_t> bytes) {
  for (;;) {
    const ssize_t n = ::read(Fd(state_.get()), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      (void)Fail();
      return std::nullopt;
    }
  }
}

bool File::Write(std::span<const char> bytes) {
  return posix::WriteAll(Fd(state_.get()), bytes) || Fail();
}

bool File::Truncate(std::uint64_t size) {
  return ::ftruncate(Fd(state_.get()), static_cast<off_t>(size)) == 0 || Fail();
}

bool File::SetPermissions(std::uint32_t permissions) {
  return ::fchmod(Fd(state_.get()), static_cast<mode_t>(permissions)) == 0 || Fail();
}

bool File::Sync() {
  return ::fsync(Fd(state_.get())) == 0 || Fail();
}

std::string File::Reason() const {
  if (failure_ == Failure::EndOfFile) return "the file ended before the bytes asked for";
  return error_.message();
}

bool File::Fail() {
  const int code = errno;
  Failure failure = Failure::Other;
  switch (code) {
    case EISDIR:
      failure = Failure::Folder;
      break;
    case ELOOP:  // O_NOFOLLOW met a symbolic link
      failure = Failure::SymbolicLink;
      break;
    case EEXIST:
      failure = Failure::Exists;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      failure = Failure::Denied;
      break;
    default:
      break;
  }
  return Fail(failure, {code, std::generic_category()});
}

}  // namespace platform
