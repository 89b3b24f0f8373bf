// The staged update's folder on Windows, private (PrivateFolderWin32.h), and its placing.

#include "platform/StagedFile.h"
#include "platform/win32/PrivateFolderWin32.h"

#include <stdexcept>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

using win32::SystemMessage;
using win32::UniqueHandle;
using win32::Wide;

std::string Reason() {
  return SystemMessage(GetLastError());
}

}  // namespace

std::string StagedFile::MakePrivateFolder(const std::string& folder) {
  return win32::MakePrivateFolder(folder);
}

void StagedFile::RemoveFileAndFolder() const {
  DeleteFileW(Wide(path_).c_str());
  RemoveDirectoryW(Wide(folder_).c_str());
}

Result<void> StagedFile::PlaceAt(const std::string& destination) {
  // Hard links are not on every file system (nor under every emulation of this one), so the
  // destination gets a copy: written beside it under a name of our own, then renamed over it.
  // Whatever was at the destination (a file, a link) is replaced, never written through. The
  // copy is an ordinary file of that folder, with its permissions, not the staged folder's. The
  // staged file cannot be read for this while it is still open for writing: only a verified
  // file is placed.
  const std::string temporary = folder_ + ".placing";
  const std::wstring wideTemporary = Wide(temporary);
  DeleteFileW(wideTemporary.c_str());  // only a link or file of that name, never its target
  const UniqueHandle source(
      CreateFileW(Wide(path_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const DWORD copyError =
      source.Valid() ? win32::CopyIntoNewFile(source.Get(), temporary, nullptr) : GetLastError();
  if (copyError != ERROR_SUCCESS) {
    DeleteFileW(wideTemporary.c_str());
    return Failure{"cannot place the update at " + destination + ": " + SystemMessage(copyError)};
  }
  if (!MoveFileExW(wideTemporary.c_str(), Wide(destination).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Failure failure{"cannot place the update at " + destination + ": " + Reason()};
    DeleteFileW(wideTemporary.c_str());
    return failure;
  }
  return {};
}

}  // namespace platform
