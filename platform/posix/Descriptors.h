#pragma once
// Writing through a file descriptor, shared by the POSIX files that write downloads.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <span>

namespace platform::posix {

// Writes all of `bytes` to `fd`, again after an interrupting signal. False, with errno set, when
// the system refuses (a full disk, say).
[[nodiscard]] inline bool WriteAll(int fd, std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform::posix
