#pragma once
// Files and folders, as the update component and the launcher see them. The system's side is in
// posix/FilesPosix.cpp and win32/FilesWin32.cpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace platform {

// The folder for temporary files, ending with "/": $TMPDIR, or /tmp when it is unset or empty
// (Windows: the system's temporary folder, %TMP% first).
[[nodiscard]] std::string TempPath();

// True when `path` names a regular file (symbolic links followed).
[[nodiscard]] bool FileExists(const std::string& path);

// The first `count` bytes of the regular file at `path` (symbolic links followed), fewer when it
// is shorter; nullopt when it is no regular file or cannot be read.
[[nodiscard]] std::optional<std::string> ReadFileHead(const std::string& path, std::size_t count);
// Whether this process may start the regular file at `path` as a program: its execute
// permission on POSIX; on Windows, which has none, any regular file.
[[nodiscard]] bool IsExecutableFile(const std::string& path);
// Gives the file at `path` the content `content`: written whole beside it under a name of its
// own, put on the disk, then renamed over it, so that a reader finds the old content or the new,
// never a part. A failure when that cannot be done (the old content stays).
Result<void> ReplaceFileContent(const std::string& path, std::string_view content);
// Whether this process may create files in `folder`; when not, the failure's reason is the
// system's text ("Permission denied", "Access denied.").
Result<void> FolderWritable(const std::string& folder);

// The last component of a file name whose folders are separated by "\", "/" or ":"; the whole
// text when it has none of them.
[[nodiscard]] std::string_view LastPathComponent(std::string_view name);

}  // namespace platform
