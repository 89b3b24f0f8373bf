#pragma once
// Files and folders, as the update component and the launcher see them. The system's side is in
// posix/FilesPosix.cpp.

#include <string>
#include <string_view>

namespace platform {

// The folder for temporary files: $TMPDIR, or /tmp when it is unset or empty; ends with "/".
[[nodiscard]] std::string TempPath();

// True when `path` names a regular file (symbolic links followed).
[[nodiscard]] bool FileExists(const std::string& path);

// Whether this process may create files in `folder`; when not, `why` says why (the system's
// text, "Permission denied" say).
[[nodiscard]] bool FolderWritable(const std::string& folder, std::string& why);

// The last component of a file name whose folders are separated by "\", "/" or ":"; the whole
// text when it has none of them.
[[nodiscard]] std::string_view LastPathComponent(std::string_view name);

}  // namespace platform
