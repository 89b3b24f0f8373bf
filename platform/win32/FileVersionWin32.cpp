// A program's file version read from a Windows file: only the bytes its headers point to
// (ReadFile at an offset).

#include <algorithm>

#include "platform/FileVersion.h"
#include "platform/win32/Win32Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t n) const override {
    if (offset > size_ || n > size_ - offset) return false;
    auto* bytes = static_cast<char*>(out);
    while (n > 0) {
      // The offset travels with each read, so reads need no shared file position.
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
      DWORD read = 0;
      // A read error, or the file shrank meanwhile: the bytes are not there.
      if (!ReadFile(file_, bytes, chunk, &read, &at) || read == 0) return false;
      bytes += read;
      offset += read;
      n -= read;
    }
    return true;
  }

 private:
  HANDLE file_;
  std::uint64_t size_;
};

}  // namespace

std::optional<FileVersion> ReadFileVersionFile(const std::string& path) {
  // Any sharing: a program that is running, or being replaced, may still be read. Without
  // FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all.
  const win32::UniqueHandle file(CreateFileW(win32::Wide(path).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
  if (!file.Valid() || GetFileType(file.Get()) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return ReadFileVersionFrom(FileSource(file.Get(), size));
}

}  // namespace platform
