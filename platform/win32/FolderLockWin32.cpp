// The folder's lock on Windows: a mutex named after the folder's path. The system releases it when
// its holder ends (an abandoned mutex counts as released), and no started program inherits it.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/FolderLock.h"
#include "platform/win32/Win32Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

using win32::Wide;

// The mutex's name: the folder's full path, in one letter case (Windows compares names so),
// hashed to fit a kernel object's name.
std::wstring MutexName(const std::string& folder) {
  std::wstring path(MAX_PATH, L'\0');
  const std::wstring given = Wide(folder);
  DWORD length =
      GetFullPathNameW(given.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
  if (length >= path.size()) {
    path.resize(length);
    length = GetFullPathNameW(given.c_str(), length, path.data(), nullptr);
  }
  path.resize(length == 0 ? 0 : length);
  if (path.empty()) path = given;
  // The system's own case mapping, as its file names compare, whatever the user's locale.
  CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (wchar_t c : path) {
    c = c == L'/' ? L'\\' : c;
    hash = (hash ^ static_cast<std::uint64_t>(c)) * 1099511628211ull;
  }
  wchar_t name[64];
  swprintf(name, 64, L"Local\\OrvoLauncher-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace

struct FolderLock::State {
  win32::UniqueHandle mutex;
};

FolderLock::FolderLock(std::unique_ptr<State> state) : state_(std::move(state)) {}

FolderLock::~FolderLock() {
  ReleaseMutex(state_->mutex.Get());
}

Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& folder, bool wait) {
  auto state = std::make_unique<FolderLock::State>();
  state->mutex.Reset(CreateMutexW(nullptr, FALSE, MutexName(folder).c_str()));
  if (!state->mutex.Valid())
    return Failure{"cannot lock " + folder + ": " + win32::SystemMessage(GetLastError())};
  const DWORD waited = WaitForSingleObject(state->mutex.Get(), wait ? INFINITE : 0);
  if (waited == WAIT_TIMEOUT) return std::unique_ptr<FolderLock>();
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
    return Failure{"cannot lock " + folder + ": " + win32::SystemMessage(GetLastError())};
  return std::make_unique<FolderLock>(std::move(state));
}

int RemoveStagingLeftovers(const std::string& folder) {
  std::wstring base = Wide(folder);
  if (!base.empty() && base.back() != L'/' && base.back() != L'\\') base += L'\\';
  int removed = 0;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((base + Wide(kStagingPrefix) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring entry = base + found.cFileName;
    // A reparse point is removed as itself, never followed.
    const bool folderEntry = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                             (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!folderEntry) {
      removed += DeleteFileW(entry.c_str()) || RemoveDirectoryW(entry.c_str()) ? 1 : 0;
      continue;
    }
    WIN32_FIND_DATAW file{};
    const HANDLE files = FindFirstFileW((entry + L"\\*").c_str(), &file);
    if (files != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view name = file.cFileName;
        if (name != L"." && name != L"..") DeleteFileW((entry + L"\\" + file.cFileName).c_str());
      } while (FindNextFileW(files, &file));
      FindClose(files);
    }
    removed += RemoveDirectoryW(entry.c_str()) ? 1 : 0;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return removed;
}

}  // namespace platform
