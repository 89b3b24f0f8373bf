#pragma once
// Reading inputs and writing outputs so that no output is ever left half-written. The files are
// platform::File, under the platform's rules about links and devices.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/File.h"

namespace publish {

// The whole content of a file; throws ToolError naming the file and the reason.
std::string ReadWholeFile(const std::string& path);

// Reads exactly `size` bytes at `offset`; throws ToolError naming `path` on an error or an early
// end of the file.
void ReadAt(platform::File& file, const std::string& path, void* out, std::size_t size,
            std::uint64_t offset);

// The mode a newly created file would get: 0666 without the bits of the umask.
mode_t DefaultFileMode();

// An output written under a temporary name in the target's own folder (so the final rename
// stays on one file system and is atomic), flushed to disk, then moved into place. Until then
// the target is untouched, and a run that fails or is interrupted removes the temporary file.
class OutputFile {
 public:
  // Creates the temporary file, new and mode 0600; throws ToolError when the folder is not
  // writable.
  explicit OutputFile(std::string target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& TempPath() const { return temp_; }
  const std::string& Target() const { return target_; }

  void Write(std::string_view data);
  void SetMode(mode_t mode);
  // Flushes the data, then renames over the target (replacing what stood there).
  void Commit();
  // Flushes the data, then links it as the target, failing when the target already exists.
  void CommitNew();

 private:
  void Sync();

  std::string target_;
  std::string temp_;
  platform::File file_;
  bool done_ = false;
};

}  // namespace publish
