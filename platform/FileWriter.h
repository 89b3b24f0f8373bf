#pragma once
// A file that a host names for a download, written from its start through a 64 KiB buffer so
// that many small writes (the 1025-byte reads of a transfer) do not each cost a system call. The
// file's rules (no link followed) are platform::File's.

#include <cstddef>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/File.h"

namespace platform {

class FileWriter {
 public:
  // Creates `path`, or empties the file that is there, never through a symbolic link. The file
  // ends up readable by all and writable by its owner only, whatever mode it had: a download must
  // never keep the execute bit of the program it replaces (Windows has no such bit). Throws
  // std::system_error ("cannot create PATH", "cannot set the mode of PATH", with the system's
  // reason).
  explicit FileWriter(std::string path);
  // Writes what is buffered and closes the file: whatever arrived stays in it, also after a stop
  // or a failure. A write that fails here goes unreported; call Flush() to know.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Throws std::system_error ("cannot write PATH", with the system's reason) when buffered bytes
  // cannot be written; they are dropped then.
  void Write(std::span<const char> bytes);
  void Flush();

 private:
  static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

  std::string path_;
  File file_;
  std::vector<char> buffer_;
};

}  // namespace platform
