#pragma once
// Files and folders, as the update component and the launcher see them.

#include <string>
#include <string_view>

namespace platform {

// The folder for temporary files: $TMPDIR, or /tmp when it is unset or empty; ends with "/".
std::string TempPath();

// True when `path` names a regular file (symbolic links followed).
bool FileExists(const std::string& path);

// Whether this process may create files in `folder`; when not, `why` says why (the system's
// text, "Permission denied" say).
bool FolderWritable(const std::string& folder, std::string& why);

// The last component of a file name whose folders are separated by "\", "/" or ":"; the whole
// text when it has none of them.
std::string_view LastPathComponent(std::string_view name);

}  // namespace platform
