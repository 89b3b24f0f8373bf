#pragma once
// One open file, under every file rule of the platform: how a name is opened (never through a
// symbolic link unless asked, a new file only when asked, what others may do meanwhile), what it
// is (a regular file, a device), and its bytes read and written at offsets. The download file,
// the staged update, the signature check, the file-version reader and the publisher's outputs
// all open their files here, so that those rules are written once. The system's side is in
// posix/FilePosix.cpp and win32/FileWin32.cpp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace platform {

class File {
 public:
  struct State;  // each system's own: the descriptor or handle of an open file, nothing else
  struct Options {
    bool write = false;  // read and write; otherwise read only
    // A missing file is made: readable by all, writable by its owner (0644 on POSIX; on Windows
    // with the folder's access list).
    bool create = false;
    // Only a new file is made: anything at the name (a file, a link, a pipe) makes the open fail.
    // The file is its owner's alone (0600 on POSIX; on Windows an access list of the user and
    // the system).
    bool createNew = false;
    // A symbolic link (on Windows any reparse point) at the name is followed, as a web server
    // would; otherwise the open fails on it and nothing is read or written through it.
    bool followLinks = false;
    // Windows: others may also write, rename or delete the file while it is open (a running
    // program, one being replaced); otherwise they may only read it. POSIX has no such locks.
    bool othersMayWrite = false;
  };

  // What a failure was, as far as callers act on it; Reason() has the system's words.
  enum class Failure {
    None,
    EndOfFile,     // a read found the file shorter than asked
    Folder,        // the name is a folder, which does not open as a file to write
    SymbolicLink,  // the name is a link, and links are not followed
    Exists,        // createNew found something at the name
    Denied,        // refused access: permissions, a read-only file system, another open's sharing
    Other,
  };

  struct Status {
    bool regular = false;  // a regular file: not a folder, device, pipe or socket
    bool device = false;   // a character or block device (/dev/zero, NUL)
    std::uint64_t size = 0;
    std::uint64_t links = 0;  // the names the file has
    // The POSIX permission bits (07777). Windows keeps access in access lists and has no execute
    // bit (any file may be started): 0 there.
    std::uint32_t permissions = 0;
  };

  // No file; IsOpen() is false.
  File() = default;
  // Opens `path`; IsOpen() says whether that worked, LastFailure() and Reason() why not. An open
  // never waits (for a pipe's writer, say), and the file is not inherited by programs that this
  // one starts.
  File(const std::string& path, const Options& options);
  // A moved-from file is closed; assigning over an open file closes it first.
  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() = default;

  [[nodiscard]] bool IsOpen() const { return state_ != nullptr; }
  // Closes now, as the destructor would.
  void Close() { state_.reset(); }

  // Each is false (nullopt) on failure, kept for Failure(), Error() and Reason().
  [[nodiscard]] std::optional<Status> GetStatus();
  // Exactly `bytes.size()` bytes at `offset`; false also when the file ends first
  // (Failure::EndOfFile).
  [[nodiscard]] bool ReadAt(std::span<std::uint8_t> bytes, std::uint64_t offset);
  [[nodiscard]] bool WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset);
  // From and at the file's own position, for what has none to choose (a device, a pipe): up to
  // `bytes.size()` bytes, 0 at the end; every byte.
  [[nodiscard]] std::optional<std::size_t> Read(std::span<std::uint8_t> bytes);
  [[nodiscard]] bool Write(std::span<const char> bytes);
  // Cuts the file, or lengthens it with zeros, to `size` bytes.
  [[nodiscard]] bool Truncate(std::uint64_t size);
  // Sets Status::permissions (POSIX); true and nothing to do on Windows.
  [[nodiscard]] bool SetPermissions(std::uint32_t permissions);
  // Puts what was written on the disk.
  [[nodiscard]] bool Sync();

  [[nodiscard]] Failure LastFailure() const { return failure_; }
  // The system's code of the last failure (errno in the generic category on POSIX,
  // GetLastError() in the system category on Windows); none after Failure::EndOfFile.
  [[nodiscard]] std::error_code Error() const { return error_; }
  // The system's words for the last failure, for a log or a message.
  [[nodiscard]] std::string Reason() const;

 private:
  // Closes the file and frees its state (each system's).
  struct CloseState {
    void operator()(State* state) const noexcept;
  };

  // Records the system's last error (errno, GetLastError()) as the failure.
  bool Fail();
  bool Fail(Failure failure, std::error_code error);

  std::unique_ptr<State, CloseState> state_;  // null when no file is open
  Failure failure_ = Failure::None;
  std::error_code error_;
};

}  // namespace platform
