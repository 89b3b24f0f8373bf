// The private folders of updates and kept copies on Windows, and the copy of a file into them.

#include "platform/win32/PrivateFolderWin32.h"

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/FolderLock.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform::win32 {
namespace {

constexpr std::size_t kCopyChunk = std::size_t{256} * 1024;

std::string Reason() {
  return SystemMessage(GetLastError());
}

// Writes every byte; false with the system's error code in GetLastError() otherwise.
bool WriteAll(HANDLE file, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kCopyChunk));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), want, &written, nullptr) || written == 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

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

}  // namespace

SecurityDescriptor::SecurityDescriptor(const std::wstring& sddl) {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor_, nullptr))
    throw std::runtime_error("cannot make a private access list: " + Reason());
}

SecurityDescriptor::~SecurityDescriptor() {
  LocalFree(descriptor_);
}

SECURITY_ATTRIBUTES SecurityDescriptor::Attributes() const {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor_;
  attributes.bInheritHandle = FALSE;
  return attributes;
}

std::wstring PrivateAccess(std::wstring_view inheritance) {
  // "P": no entries inherited from the folder above, so nobody else is let in by them.
  const std::wstring flags(inheritance);
  return L"D:P(A;" + flags + L";FA;;;" + CurrentUserSid() + L")(A;" + flags + L";FA;;;SY)";
}

std::string MakePrivateFolder(const std::string& folder) {
  // For the folder and whatever is made in it.
  const SecurityDescriptor security(PrivateAccess(L"OICI"));
  constexpr int kAttempts = 100;
  for (int attempt = 1;; ++attempt) {
    const std::string candidate = folder + kStagingPrefix + RandomLetters();
    SECURITY_ATTRIBUTES attributes = security.Attributes();
    if (CreateDirectoryW(Wide(candidate).c_str(), &attributes)) return candidate;
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == kAttempts)
      throw std::runtime_error("cannot make a private folder in " + folder + ": " + Reason());
  }
}

DWORD CopyIntoNewFile(HANDLE in, const std::string& target, SECURITY_ATTRIBUTES* attributes) {
  // CREATE_NEW: whatever lies at the name already, a link included, makes this fail.
  const UniqueHandle out(CreateFileW(Wide(target).c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.Valid()) return GetLastError();
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return GetLastError();
    if (got == 0) break;
    if (!WriteAll(out.Get(), {buffer.data(), got})) return GetLastError();
  }
  return FlushFileBuffers(out.Get()) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace platform::win32
