// A program's file version read from a POSIX file: only the bytes its headers point to (pread).

#include "platform/FileVersion.h"
#include "platform/posix/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t n) const override {
    if (offset > size_ || n > size_ - offset) return false;
    // A read error, or the file shrank meanwhile: the bytes are not there.
    return posix::ReadAllAt(fd_, out, n, offset);
  }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

std::optional<FileVersion> ReadFileVersionFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  const posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ReadFileVersionFrom(FileSource(fd.get(), static_cast<std::uint64_t>(st.st_size)));
}

}  // namespace platform
