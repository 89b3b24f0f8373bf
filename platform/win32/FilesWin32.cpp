// Files and folders on Windows.

#include <atomic>
#include <string>

#include "platform/Files.h"
#include "platform/win32/Win32Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

using win32::Wide;

std::string TempPath() {
  // GetTempPathW: %TMP%, else %TEMP%, else %USERPROFILE%, else the Windows folder.
  std::wstring path(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) return "C:/Windows/Temp/";  // the system's own last resort
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length + 1);
  }
  std::string portable = win32::PortablePath(path);
  if (portable.back() != '/') portable += '/';
  return portable;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  // Opened for no access at all, which any sharing allows and which follows symbolic links;
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it can be told apart.
  const win32::UniqueHandle file(
      CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Valid() || GetFileType(file.Get()) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file.Get(), &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::string> ReadFileHead(const std::string& path, std::size_t count) {
  const win32::UniqueHandle file(CreateFileW(
      Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid() || GetFileType(file.Get()) != FILE_TYPE_DISK) return std::nullopt;
  std::string head(count, '\0');
  DWORD got = 0;
  if (!ReadFile(file.Get(), head.data(), static_cast<DWORD>(count), &got, nullptr))
    return std::nullopt;
  head.resize(got);
  return head;
}

bool IsExecutableFile(const std::string& path) {
  return FileExists(path);
}

Result<void> ReplaceFileContent(const std::string& path, std::string_view content) {
  static std::atomic<unsigned> writes{0};
  const std::wstring target = Wide(path);
  const std::wstring beside = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(writes++) + L".new";
  {
    const win32::UniqueHandle file(CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr,
                                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    const bool whole = file.Valid() &&
                       WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()),
                                 &written, nullptr) &&
                       written == content.size() && FlushFileBuffers(file.Get());
    if (!whole) {
      Failure failure{"cannot write beside " + path + ": " + win32::SystemMessage(GetLastError())};
      if (file.Valid()) DeleteFileW(beside.c_str());
      return failure;
    }
  }
  if (!MoveFileExW(beside.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Failure failure{"cannot write " + path + ": " + win32::SystemMessage(GetLastError())};
    DeleteFileW(beside.c_str());
    return failure;
  }
  return {};
}

Result<void> FolderWritable(const std::string& folder) {
  // Windows answers "may I create a file here" only by trying: the folder's access list, a
  // read-only medium and the user's rights all have their say. The trial file has a name of its
  // own and is gone when its handle closes.
  static std::atomic<unsigned> trials{0};
  if (folder.empty()) return Failure{win32::SystemMessage(ERROR_PATH_NOT_FOUND)};
  std::wstring base = Wide(folder);
  if (base.back() != L'/' && base.back() != L'\\') base += L'\\';
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring trial = base + L".write-check-" + std::to_wstring(GetCurrentProcessId()) +
                               L"-" + std::to_wstring(GetTickCount64()) + L"-" +
                               std::to_wstring(trials++);
    const win32::UniqueHandle file(CreateFileW(
        trial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (file.Valid()) return {};
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      return Failure{win32::SystemMessage(error)};
  }
  return Failure{win32::SystemMessage(ERROR_FILE_EXISTS)};
}

}  // namespace platform
