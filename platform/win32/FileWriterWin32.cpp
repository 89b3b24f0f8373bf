// The file writer's file on Windows. There is no mode to set: Windows has no execute bit, and a
// download is only ever started after it has been verified.

#include <algorithm>
#include <system_error>

#include "platform/FileWriter.h"
#include "platform/win32/Win32Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

std::system_error SystemError(DWORD code, const std::string& what) {
  return {std::error_code(static_cast<int>(code), std::system_category()), what};
}

}  // namespace

void FileWriter::Open() {
  // OPEN_ALWAYS and an explicit truncation rather than CREATE_ALWAYS: with
  // FILE_FLAG_OPEN_REPARSE_POINT the handle is of the name itself, so a symbolic link or junction
  // is seen, and refused, before anything has been written through it or to it.
  win32::UniqueHandle file(
      CreateFileW(win32::Wide(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) throw SystemError(GetLastError(), "cannot create " + path_);
  // Only a file on disk has attributes and a length to cut; a device such as NUL takes the
  // bytes as it is.
  if (GetFileType(file.Get()) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info))
      throw SystemError(GetLastError(), "cannot create " + path_);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      throw SystemError(ERROR_CANT_RESOLVE_FILENAME, "cannot create " + path_);
    if (!SetEndOfFile(file.Get())) throw SystemError(GetLastError(), "cannot create " + path_);
  }
  file_ = reinterpret_cast<std::intptr_t>(file.Release());
}

std::error_code FileWriter::WriteAll(std::span<const char> bytes) {
  const auto file = reinterpret_cast<HANDLE>(file_);
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
      return {static_cast<int>(GetLastError()), std::system_category()};
    if (written == 0) return {static_cast<int>(ERROR_WRITE_FAULT), std::system_category()};
    bytes = bytes.subspan(written);
  }
  return {};
}

void FileWriter::Close() noexcept {
  if (file_ != -1) CloseHandle(reinterpret_cast<HANDLE>(file_));
  file_ = -1;
}

}  // namespace platform
