// The staged update's folder and its placing on POSIX systems.

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/StagedFile.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

std::string Reason() {
  return std::strerror(errno);
}

}  // namespace

std::string StagedFile::MakePrivateFolder(const std::string& folder) {
  std::string pattern = folder + ".orvo-update-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a private folder in " + folder + ": " + Reason());
  return pattern;
}

void StagedFile::RemoveFileAndFolder() const {
  ::unlink(path_.c_str());
  ::rmdir(folder_.c_str());
}

Result<void> StagedFile::PlaceAt(const std::string& destination) {
  // A second name for the same verified file, beside the destination, then a rename over it: an
  // existing file, hard link, symbolic link or pipe there is replaced, never written through.
  const std::string temporary = folder_ + ".placing";
  ::unlink(temporary.c_str());
  if (::link(path_.c_str(), temporary.c_str()) != 0)
    return Failure{"cannot place the update at " + destination + ": " + Reason()};
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    Failure failure{"cannot place the update at " + destination + ": " + Reason()};
    ::unlink(temporary.c_str());
    return failure;
  }
  return {};
}

}  // namespace platform
