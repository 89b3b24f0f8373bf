#pragma once
// The launcher's folder is one launcher's at a time: a lock that the system releases when its
// holder ends, however it ends (a kill included), and that no started program inherits. Its
// holder alone may clear what ended launchers left there. The system's side is in
// posix/FolderLockPosix.cpp (flock on the folder itself) and win32/FolderLockWin32.cpp (a named
// mutex of the folder's path).

#include <memory>
#include <string>

#include "platform/Result.h"

namespace platform {

class FolderLock {
 public:
  struct State;  // each system's own
  explicit FolderLock(std::unique_ptr<State> state);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  std::unique_ptr<State> state_;
};

// Takes the lock of `folder` (which ends with "/"). With `wait`, waits for another holder to end
// first; without, gives nullptr at once when another process holds it. A failure when the lock
// cannot be had at all.
Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& folder, bool wait);

// Removes what staged updates of ended processes left in `folder`: their private folders
// (".orvo-update-XXXXXX") with the files in them, and half-placed copies beside them. Only for
// the holder of the folder's lock, which no running launcher of the folder then holds. Returns
// how many entries were removed.
int RemoveStagingLeftovers(const std::string& folder);

// The name every staged update's private folder begins with.
inline constexpr const char* kStagingPrefix = ".orvo-update-";

}  // namespace platform
