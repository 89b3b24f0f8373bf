#pragma once
// The private file an update is downloaded into. Nothing from the network ever lands under a
// name in a shared folder: the bytes go into a file of our own, in a folder of our own (that only
// its owner may enter) made beside the update's destination, are hashed as they are written, and
// only a verified file is then placed at the destination. The update is started from here, from
// exactly the bytes that were verified. The file is a platform::File; its folder and its placing
// are each system's (posix/StagedFilePosix.cpp, win32/StagedFileWin32.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/BackgroundSha512.h"
#include "platform/File.h"
#include "platform/Result.h"
#include "platform/Signature.h"

namespace platform {

class StagedFile {
 public:
  // Makes a private folder in `folder` (which ends with "/") and an empty file in it named
  // `fileName` (the update's own name, so that its extension tells the system what it is; "update"
  // when it is no plain file name): created exclusively, never through a link, owner read and
  // write only. Throws std::runtime_error with the system's reason when that cannot be done.
  StagedFile(const std::string& folder, std::string_view fileName);
  // Removes the file and its folder, unless Keep() was called.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // The bytes of the update in order. The first `hashedLength` bytes (set before the first
  // write; the file's length less its signature block) are hashed as they pass. Throws on a
  // write error.
  void SetHashedLength(std::uint64_t hashedLength) { hashedLength_ = hashedLength; }
  void Write(std::span<const char> bytes);
  // Writes what is buffered; throws on a write error.
  void Flush();

  std::uint64_t Size() const { return size_; }
  // SHA-512 of the hashed part; only once every byte has been written.
  [[nodiscard]] std::array<std::uint8_t, 64> PayloadSha512();

  // The file's signature block over the hash taken while writing, against `trusted`; on
  // success the block is cut off and the file is executable.
  [[nodiscard]] VerifyResult Verify(std::span<const Ed25519PublicKey> trusted);

  // Gives the verified file the name `destination` as well: an atomic replacement of whatever
  // was there (a file, a link, a pipe), never a write through it.
  Result<void> PlaceAt(const std::string& destination);

  // Where the file lies, for starting it.
  const std::string& Path() const { return path_; }
  // Leaves the file and its folder in place (a started update may still read its own file).
  void Keep() { keep_ = true; }

 private:
  // Writes go out in pieces of this size, not one system call per network read.
  static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

  // The name the file gets in the private folder.
  static std::string StagedName(std::string_view fileName);
  // The system's side: a new private folder in `folder` (its path, without a trailing "/"; throws
  // std::runtime_error with the system's reason), and the removal of the file and the folder.
  static std::string MakePrivateFolder(const std::string& folder);
  void RemoveFileAndFolder() const;

  std::string folder_;
  std::string path_;
  File file_;
  bool keep_ = false;
  std::uint64_t size_ = 0;
  std::uint64_t hashedLength_ = 0;
  std::vector<char> buffer_;
  BackgroundSha512 hash_;  // on a worker thread: the hash keeps pace with the download
  bool hashFinished_ = false;
  std::array<std::uint8_t, 64> digest_{};
};

}  // namespace platform
