// The staged update's file and folder on POSIX systems.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/StagedFile.h"
#include "platform/posix/Descriptors.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

std::string Reason() {
  return std::strerror(errno);
}

}  // namespace

StagedFile::StagedFile(const std::string& folder, std::string_view fileName) {
  std::string pattern = folder + ".orvo-update-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a private folder in " + folder + ": " + Reason());
  folder_ = pattern;
  path_ = folder_ + "/" + StagedName(fileName);
  file_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file_ < 0) {
    const std::string why = Reason();
    ::rmdir(folder_.c_str());
    throw std::runtime_error("cannot create " + path_ + ": " + why);
  }
  buffer_.reserve(kBufferSize);
}

StagedFile::~StagedFile() {
  CloseFile();
  if (keep_) return;
  ::unlink(path_.c_str());
  ::rmdir(folder_.c_str());
}

void StagedFile::Flush() {
  if (file_ < 0) return;
  const bool written = posix::WriteAll(static_cast<int>(file_), buffer_);
  buffer_.clear();
  if (!written) throw std::runtime_error("cannot write the update: " + Reason());
}

void StagedFile::CloseFile() {
  if (file_ >= 0) ::close(static_cast<int>(file_));
  file_ = -1;
}

bool StagedFile::PlaceAt(const std::string& destination, std::string& error) {
  // A second name for the same verified file, beside the destination, then a rename over it: an
  // existing file, hard link, symbolic link or pipe there is replaced, never written through.
  const std::string temporary = folder_ + ".placing";
  ::unlink(temporary.c_str());
  if (::link(path_.c_str(), temporary.c_str()) != 0) {
    error = "cannot place the update at " + destination + ": " + Reason();
    return false;
  }
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    error = "cannot place the update at " + destination + ": " + Reason();
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
