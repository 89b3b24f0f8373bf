// The staged update's file and folder on Windows. The folder's access list names the current user
// alone, and nothing is inherited from the folder above: the counterpart of POSIX's mode 0700.

#include "platform/StagedFile.h"
#include "platform/win32/Win32Text.h"

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <stdexcept>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

using win32::SystemMessage;
using win32::UniqueHandle;
using win32::Wide;

constexpr std::size_t kCopyChunk = std::size_t{256} * 1024;

std::string Reason() {
  return SystemMessage(GetLastError());
}

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// The current user's security identifier as text ("S-1-5-21-..."), from the process's token.
std::wstring CurrentUserSid() {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken))
    throw std::runtime_error("cannot read the process's user: " + Reason());
  const UniqueHandle token(rawToken);
  DWORD size = 0;
  (void)GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size))
    throw std::runtime_error("cannot read the process's user: " + Reason());
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text))
    throw std::runtime_error("cannot read the process's user: " + Reason());
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// A security descriptor made from its text form (SDDL), freed with its scope.
class SecurityDescriptor {
 public:
  explicit SecurityDescriptor(const std::wstring& sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr))
      throw std::runtime_error("cannot make a private access list: " + Reason());
  }
  ~SecurityDescriptor() { LocalFree(descriptor_); }
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;

  // Handles made with these attributes are not inherited by started programs.
  SECURITY_ATTRIBUTES Attributes() const {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor_;
    attributes.bInheritHandle = FALSE;
    return attributes;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Six letters for the folder's name from the system's random generator, as mkdtemp picks them;
// file names are case-blind here, so lower case and digits only.
std::string RandomLetters() {
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, 6> random{};
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("the system's random generator failed");
  std::string letters;
  for (const std::uint8_t byte : random)
    letters += kLetters[byte % kLetters.size()];
  return letters;
}

bool WriteAll(HANDLE file, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kCopyChunk));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), want, &written, nullptr) || written == 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

// Copies the file at `source` into a new file at `target`, which must not exist yet, and puts
// the copy's bytes on the disk. ERROR_SUCCESS, or the system's error code.
DWORD CopyIntoNewFile(const std::string& source, const std::string& target) {
  const UniqueHandle in(
      CreateFileW(Wide(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!in.Valid()) return GetLastError();
  // CREATE_NEW: whatever lies at the name already, a link included, makes this fail.
  const UniqueHandle out(CreateFileW(Wide(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.Valid()) return GetLastError();
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return GetLastError();
    if (got == 0) break;
    if (!WriteAll(out.Get(), {buffer.data(), got})) return GetLastError();
  }
  return FlushFileBuffers(out.Get()) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

StagedFile::StagedFile(const std::string& folder, std::string_view fileName) {
  // Full access for the current user, for the folder and what is made in it; "P": no entries
  // inherited from the folder above, so nobody else is let in by them.
  const std::wstring user = CurrentUserSid();
  const SecurityDescriptor folderSecurity(L"D:P(A;OICI;FA;;;" + user + L")");
  const SecurityDescriptor fileSecurity(L"D:P(A;;FA;;;" + user + L")");

  constexpr int kAttempts = 100;
  for (int attempt = 1;; ++attempt) {
    const std::string candidate = folder + ".orvo-update-" + RandomLetters();
    SECURITY_ATTRIBUTES attributes = folderSecurity.Attributes();
    if (CreateDirectoryW(Wide(candidate).c_str(), &attributes)) {
      folder_ = candidate;
      break;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == kAttempts)
      throw std::runtime_error("cannot make a private folder in " + folder + ": " + Reason());
  }
  path_ = folder_ + "/" + StagedName(fileName);
  // Others may read along while it is written, never write, rename or delete it.
  SECURITY_ATTRIBUTES attributes = fileSecurity.Attributes();
  const HANDLE file =
      CreateFileW(Wide(path_).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &attributes,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const std::string why = Reason();
    RemoveDirectoryW(Wide(folder_).c_str());
    throw std::runtime_error("cannot create " + path_ + ": " + why);
  }
  file_ = reinterpret_cast<std::intptr_t>(file);
  buffer_.reserve(kBufferSize);
}

StagedFile::~StagedFile() {
  CloseFile();
  if (keep_) return;
  DeleteFileW(Wide(path_).c_str());
  RemoveDirectoryW(Wide(folder_).c_str());
}

void StagedFile::Flush() {
  if (file_ == -1) return;
  const bool written = WriteAll(AsHandle(file_), buffer_);
  const std::string why = written ? std::string() : Reason();
  buffer_.clear();
  if (!written) throw std::runtime_error("cannot write the update: " + why);
}

void StagedFile::CloseFile() {
  if (file_ != -1) CloseHandle(AsHandle(file_));
  file_ = -1;
}

bool StagedFile::PlaceAt(const std::string& destination, std::string& error) {
  // Hard links are not on every file system (nor under every emulation of this one), so the
  // destination gets a copy: written beside it under a name of our own, then renamed over it.
  // Whatever was at the destination (a file, a link) is replaced, never written through. The
  // copy is an ordinary file of that folder, with its permissions, not the staged folder's. The
  // staged file cannot be read for this while it is still open for writing: only a verified
  // file is placed.
  const std::string temporary = folder_ + ".placing";
  const std::wstring wideTemporary = Wide(temporary);
  DeleteFileW(wideTemporary.c_str());  // only a link or file of that name, never its target
  if (const DWORD copyError = CopyIntoNewFile(path_, temporary); copyError != ERROR_SUCCESS) {
    error = "cannot place the update at " + destination + ": " + SystemMessage(copyError);
    DeleteFileW(wideTemporary.c_str());
    return false;
  }
  if (!MoveFileExW(wideTemporary.c_str(), Wide(destination).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "cannot place the update at " + destination + ": " + Reason();
    DeleteFileW(wideTemporary.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
