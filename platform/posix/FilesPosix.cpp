// Files and folders on POSIX systems.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Files.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

std::string TempPath() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderWritable(const std::string& folder, std::string& why) {
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return true;
  why = std::strerror(errno);
  return false;
}

}  // namespace platform
