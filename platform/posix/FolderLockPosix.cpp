// The folder's lock on POSIX systems: flock on the folder itself, so no file is added to it. The
// descriptor is closed on exec, so a started program never holds the lock.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/FolderLock.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

struct FolderLock::State {
  int fd = -1;
};

FolderLock::FolderLock(std::unique_ptr<State> state) : state_(std::move(state)) {}

FolderLock::~FolderLock() {
  // Unlocked first: a started program that briefly shares the descriptor (its copy closes only
  // at its exec) must not keep the lock for a moment after its holder let go.
  ::flock(state_->fd, LOCK_UN);
  ::close(state_->fd);
}

Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& folder, bool wait) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure{"cannot open " + folder + ": " + std::strerror(errno)};
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::unique_ptr<FolderLock>();
    return Failure{"cannot lock " + folder + ": " + std::strerror(error)};
  }
  auto state = std::make_unique<FolderLock::State>();
  state->fd = fd;
  return std::make_unique<FolderLock>(std::move(state));
}

int RemoveStagingLeftovers(const std::string& folder) {
  const int parent = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return 0;
  DIR* entries = ::fdopendir(parent);
  if (entries == nullptr) {
    ::close(parent);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kStagingPrefix)) continue;
    struct stat info {};
    if (::fstatat(parent, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode)) {
      // A half-placed copy (".orvo-update-XXXXXX.placing"), or anything else of that name.
      removed += ::unlinkat(parent, entry->d_name, 0) == 0 ? 1 : 0;
      continue;
    }
    // A private folder holds files only: they go, then the folder. A link in it is removed, never
    // followed.
    const int inner =
        ::openat(parent, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) continue;
    if (DIR* files = ::fdopendir(inner)) {
      while (const dirent* file = ::readdir(files)) {
        const std::string_view fileName = file->d_name;
        if (fileName != "." && fileName != "..") ::unlinkat(inner, file->d_name, 0);
      }
      ::closedir(files);
    } else {
      ::close(inner);
    }
    removed += ::unlinkat(parent, entry->d_name, AT_REMOVEDIR) == 0 ? 1 : 0;
  }
  ::closedir(entries);
  return removed;
}

}  // namespace platform
