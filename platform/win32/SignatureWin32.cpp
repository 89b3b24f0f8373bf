// The signature functions' file on Windows: a handle, read and written at offsets through
// OVERLAPPED positions. The flow over it is SignatureFiles.cpp.
//
// Windows has no execute bit: any file may be started, so "made executable" asks nothing here and
// a failed check has no bit to take away. What keeps an unverified file from being started is
// that the update is only ever started from a verified staged file.

#include "platform/SignatureFile.h"
#include "platform/win32/Win32Text.h"

#include <algorithm>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

using win32::Wide;

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

HANDLE Open(const std::string& path, SignatureFile::Access access) {
  // A link is followed for reading, as a web server would. Nobody may write the file while it is
  // read.
  if (access == SignatureFile::Access::Read)
    return CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  // Otherwise the file itself, never what a link at `path` leads to. Others may read along but
  // neither write nor rename nor delete it while it is open.
  return CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

// Fewer, larger reads than on POSIX: each system call costs more here.
const std::size_t SignatureFile::kChunkSize = std::size_t{256} * 1024;

SignatureFile::SignatureFile(const std::string& path, Access access)
    : file_(reinterpret_cast<std::intptr_t>(Open(path, access))) {
  if (IsOpen()) return;
  error_ = static_cast<int>(GetLastError());
  // A folder cannot be opened as a file at all; say what it is rather than "cannot open".
  namesFolder_ = error_ == ERROR_ACCESS_DENIED && IsFolder(path);
}

SignatureFile::~SignatureFile() {
  if (owned_ && IsOpen()) CloseHandle(AsHandle(file_));
}

bool SignatureFile::Examine(Facts& facts) {
  const HANDLE file = AsHandle(file_);
  if (GetFileType(file) != FILE_TYPE_DISK) {
    facts = Facts{};  // a pipe, a console, a device
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    error_ = static_cast<int>(GetLastError());
    return false;
  }
  // A symbolic link or junction, opened as itself: never read or changed in its target's stead.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    facts.kind = Kind::SymbolicLink;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    facts.kind = Kind::Other;
  else
    facts.kind = Kind::RegularFile;
  facts.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts.links = info.nNumberOfLinks;
  return true;
}

bool SignatureFile::ReadAt(std::span<std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kChunkSize));
    OVERLAPPED position = At(offset);
    DWORD got = 0;
    if (!ReadFile(AsHandle(file_), bytes.data(), want, &got, &position)) {
      const DWORD error = GetLastError();
      error_ = error == ERROR_HANDLE_EOF ? 0 : static_cast<int>(error);
      return false;
    }
    if (got == 0) {
      error_ = 0;  // the file ended
      return false;
    }
    bytes = bytes.subspan(got);
    offset += got;
  }
  return true;
}

bool SignatureFile::WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kChunkSize));
    OVERLAPPED position = At(offset);
    DWORD written = 0;
    if (!WriteFile(AsHandle(file_), bytes.data(), want, &written, &position) || written == 0) {
      error_ = static_cast<int>(GetLastError());
      return false;
    }
    bytes = bytes.subspan(written);
    offset += written;
  }
  return true;
}

bool SignatureFile::CutAt(std::uint64_t size) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(size);
  if (SetFilePointerEx(AsHandle(file_), position, nullptr, FILE_BEGIN) &&
      SetEndOfFile(AsHandle(file_)))
    return true;
  error_ = static_cast<int>(GetLastError());
  return false;
}

bool SignatureFile::RemoveExecute() {
  return true;  // no execute bit (see the top of this file)
}

bool SignatureFile::MakeExecutable() {
  return true;
}

std::string SignatureFile::Reason() const {
  return win32::SystemMessage(static_cast<DWORD>(error_));
}

}  // namespace platform
