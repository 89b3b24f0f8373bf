#pragma once
// Files and folders, as the update component and the launcher see them. The system's side is in
// posix/FilesPosix.cpp and win32/FilesWin32.cpp.

#include <string>
#include <string_view>

namespace platform {

// The folder for temporary files, ending with "/": $TMPDIR, or /tmp when it is unset or empty
// (Windows: the system's temporary folder, %TMP% first).
[[nodiscard]] std::string TempPath();

// True when `path` names a regular file (symbolic links followed).
[[nodiscard]] bool FileExists(const std::string& path);

// Whether this process may create files in `folder`; when not, `why` says why (the system's
// text, "Permission denied" or "Access denied." say).
[[nodiscard]] bool FolderWritable(const std::string& folder, std::string& why);

// The last component of a file name whose folders are separated by "\", "/" or ":"; the whole
// text when it has none of them.
[[nodiscard]] std::string_view LastPathComponent(std::string_view name);

}  // namespace platform
