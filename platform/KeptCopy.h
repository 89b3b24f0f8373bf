#pragma once
// A copy of a file kept aside while something else may replace or remove it: the main program
// while an installer runs. The copy lies in a private folder of its own beside the file (the
// staged update's kind of folder, ".orvo-update-XXXXXX", open to its owner only), is put back
// at the file's place by a rename when the file has to be restored, and goes with its folder
// otherwise. The system's side is in posix/KeptCopyPosix.cpp and win32/KeptCopyWin32.cpp.

#include <string>

#include "platform/Result.h"

namespace platform {

class KeptCopy {
 public:
  // Copies the regular file at `path` (never through a link) into a new private folder in the
  // same folder, with the file's permissions, and puts the copy on the disk. Throws
  // std::runtime_error with the system's reason when that cannot be done.
  explicit KeptCopy(const std::string& path);
  // Removes the copy (unless it was put back) and its folder.
  ~KeptCopy();
  KeptCopy(const KeptCopy&) = delete;
  KeptCopy& operator=(const KeptCopy&) = delete;

  // Puts the copy back at the file's path by an atomic rename over whatever is there now (a
  // damaged file, nothing at all). Once only; a failure when it cannot be done.
  Result<void> Restore();

  const std::string& Path() const { return copy_; }

 private:
  std::string original_;
  std::string folder_;
  std::string copy_;
  bool restored_ = false;
};

}  // namespace platform
