// The file on Windows: a handle, read and written at offsets through OVERLAPPED positions.

#include "platform/File.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/win32/PrivateFolderWin32.h"
#include "platform/win32/Win32Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

struct File::State {
  win32::UniqueHandle handle;
};

namespace {

// Each read or write asks for at most this much: a DWORD's worth, in pieces the system serves
// without a large bounce buffer.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// The handle, null when there is none (a moved-from file): the system then refuses the call.
// (Not INVALID_HANDLE_VALUE, which also stands for the current process.)
HANDLE Handle(const File::State* state) {
  return state != nullptr ? state->handle.Get() : nullptr;
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

DWORD Disposition(const File::Options& options) {
  if (options.createNew) return CREATE_NEW;  // whatever is at the name, a link too, fails it
  // OPEN_ALWAYS rather than CREATE_ALWAYS: an existing file is only emptied by its user, after
  // the handle has shown that it is no link.
  return options.create ? OPEN_ALWAYS : OPEN_EXISTING;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(win32::Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsReparsePoint(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

File::File(const std::string& path, const Options& options) {
  const DWORD access = GENERIC_READ | (options.write ? GENERIC_WRITE : 0);
  const DWORD sharing =
      FILE_SHARE_READ | (options.othersMayWrite ? FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0);
  // Without FILE_FLAG_OPEN_REPARSE_POINT the system would open what a link leads to; with it the
  // handle is of the name itself, so a link or junction is seen, and refused, before anything
  // has been read or written through it.
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | (options.followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  std::optional<win32::SecurityDescriptor> ownerOnly;
  if (options.createNew) {
    try {
      ownerOnly.emplace(win32::PrivateAccess(L""));
    } catch (const std::runtime_error&) {
      (void)Fail();  // the user's identity or the access list could not be made
      return;
    }
  }
  SECURITY_ATTRIBUTES attributes = ownerOnly ? ownerOnly->Attributes() : SECURITY_ATTRIBUTES{};
  win32::UniqueHandle handle(CreateFileW(win32::Wide(path).c_str(), access, sharing,
                                         ownerOnly ? &attributes : nullptr, Disposition(options),
                                         flags, nullptr));
  if (!handle.Valid()) {
    // A folder does not open as a file at all; say what it is rather than "access denied".
    if (GetLastError() == ERROR_ACCESS_DENIED && IsFolder(path))
      (void)Fail(Failure::Folder, {ERROR_ACCESS_DENIED, std::system_category()});
    else
      (void)Fail();
    return;
  }
  if (!options.followLinks && IsReparsePoint(handle.Get())) {
    (void)Fail(Failure::SymbolicLink, {ERROR_CANT_RESOLVE_FILENAME, std::system_category()});
    return;
  }
  state_.reset(new State{std::move(handle)});
}

void File::CloseState::operator()(State* state) const noexcept {
  delete state;  // NOLINT(cppcoreguidelines-owning-memory): the unique_ptr's deleter
}

std::optional<File::Status> File::GetStatus() {
  const HANDLE file = Handle(state_.get());
  const DWORD type = GetFileType(file);
  Status status;
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      (void)Fail();
      return std::nullopt;
    }
    status.device = type == FILE_TYPE_CHAR;  // NUL, a console; a pipe is neither
    return status;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    (void)Fail();
    return std::nullopt;
  }
  status.regular =
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  status.links = info.nNumberOfLinks;
  return status;
}

bool File::ReadAt(std::span<std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kChunk));
    OVERLAPPED position = At(offset);
    DWORD got = 0;
    if (!ReadFile(Handle(state_.get()), bytes.data(), want, &got, &position)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return Fail(Failure::EndOfFile, {});
      return Fail();
    }
    if (got == 0) return Fail(Failure::EndOfFile, {});
    bytes = bytes.subspan(got);
    offset += got;
  }
  return true;
}

bool File::WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kChunk));
    OVERLAPPED position = At(offset);
    DWORD written = 0;
    if (!WriteFile(Handle(state_.get()), bytes.data(), want, &written, &position)) return Fail();
    if (written == 0) return Fail(Failure::Other, {ERROR_WRITE_FAULT, std::system_category()});
    bytes = bytes.subspan(written);
    offset += written;
  }
  return true;
}

std::optional<std::size_t> File::Read(std::span<std::uint8_t> bytes) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min(bytes.size(), kChunk));
  if (ReadFile(Handle(state_.get()), bytes.data(), want, &got, nullptr)) return got;
  if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
  (void)Fail();
  return std::nullopt;
}

bool File::Write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kChunk));
    DWORD written = 0;
    if (!WriteFile(Handle(state_.get()), bytes.data(), want, &written, nullptr)) return Fail();
    if (written == 0) return Fail(Failure::Other, {ERROR_WRITE_FAULT, std::system_category()});
    bytes = bytes.subspan(written);
  }
  return true;
}

bool File::Truncate(std::uint64_t size) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(size);
  return (SetFilePointerEx(Handle(state_.get()), position, nullptr, FILE_BEGIN) &&
          SetEndOfFile(Handle(state_.get()))) ||
         Fail();
}

bool File::SetPermissions(std::uint32_t /*permissions*/) {
  return true;  // no permission bits (File.h)
}

bool File::Sync() {
  return FlushFileBuffers(Handle(state_.get())) || Fail();
}

std::string File::Reason() const {
  if (failure_ == Failure::EndOfFile) return "the file ended before the bytes asked for";
  return win32::SystemMessage(static_cast<DWORD>(error_.value()));
}

bool File::Fail() {
  const DWORD code = GetLastError();
  Failure failure = Failure::Other;
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      failure = Failure::Exists;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
      failure = Failure::Denied;
      break;
    default:
      break;
  }
  return Fail(failure, {static_cast<int>(code), std::system_category()});
}

}  // namespace platform
