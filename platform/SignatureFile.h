#pragma once
// The file under the signature functions of Signature.h, for the platform's own use: their flow is
// SignatureFiles.cpp, this class's system calls are in posix/SignaturePosix.cpp and
// win32/SignatureWin32.cpp.

#include "platform/Signature.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

class SignatureFile {
 public:
  enum class Access {
    Check,   // read and write the name itself, never what a symbolic link there leads to
    Append,  // the same, for a block written at the end
    Read,    // read only; a symbolic link is followed, as a web server would
  };
  enum class Kind { RegularFile, SymbolicLink, Other };  // Other: a folder, device, pipe, ...
  struct Facts {
    Kind kind = Kind::Other;
    std::uint64_t size = 0;
    std::uint64_t links = 0;  // the names the file has
  };

  // The largest piece that one read asks the system for.
  static const std::size_t kChunkSize;

  // Opens `path`; IsOpen() says whether that worked.
  SignatureFile(const std::string& path, Access access);
  // A file the platform holds open: used, never closed here.
  explicit SignatureFile(OpenFileRef file) : file_(file.Handle()), owned_(false) {}
  ~SignatureFile();
  SignatureFile(const SignatureFile&) = delete;
  SignatureFile& operator=(const SignatureFile&) = delete;

  bool IsOpen() const { return file_ != -1; }
  // After a failed open: the name is a folder, which the system does not open as such a file.
  bool NamesFolder() const { return namesFolder_; }

  // Each is false on failure, with the system's reason kept for Reason().
  [[nodiscard]] bool Examine(Facts& facts);
  // Exactly `bytes.size()` bytes; false also when the file ends first (see EndedEarly()).
  [[nodiscard]] bool ReadAt(std::span<std::uint8_t> bytes, std::uint64_t offset);
  [[nodiscard]] bool WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset);
  [[nodiscard]] bool CutAt(std::uint64_t size);
  // No execute bit, and 0755 (POSIX); Windows has no execute bit, so both succeed there.
  [[nodiscard]] bool RemoveExecute();
  [[nodiscard]] bool MakeExecutable();

  // The system's words for the last failure.
  std::string Reason() const;
  // The last read failed because the file ended before it.
  bool EndedEarly() const { return error_ == 0; }

 private:
  std::intptr_t file_ = -1;  // the system's handle (a descriptor on POSIX); -1 when none
  bool owned_ = true;
  bool namesFolder_ = false;
  int error_ = 0;  // errno, or GetLastError() on Windows, of the last failure
};

}  // namespace platform
