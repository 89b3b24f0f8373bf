#pragma once
// The private folders of the staged update (StagedFileWin32.cpp) and of the kept copy
// (KeptCopyWin32.cpp): ".orvo-update-xxxxxx" beside the file they serve, whose access list names
// the current user alone and inherits nothing from the folder above, the counterpart of POSIX's
// mkdtemp with mode 0700; and the copy of a file that both make.

#include <span>
#include <string>

#include "platform/win32/Win32Text.h"

namespace platform::win32 {

// The current user's security identifier as text ("S-1-5-21-..."), from the process's token.
// Throws std::runtime_error with the system's reason.
std::wstring CurrentUserSid();

// A security descriptor made from its text form (SDDL), freed with its scope. Throws
// std::runtime_error with the system's reason when the text is refused.
class SecurityDescriptor {
 public:
  explicit SecurityDescriptor(const std::wstring& sddl);
  ~SecurityDescriptor();
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;

  // Handles made with these attributes are not inherited by started programs.
  SECURITY_ATTRIBUTES Attributes() const;

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Makes a new private folder in `folder` (which ends with "/"): full access for the current user,
// for the folder and whatever is made in it, and for nobody else. Its path, without a trailing
// "/". Throws std::runtime_error with the system's reason.
std::string MakePrivateFolder(const std::string& folder);

// Copies the rest of the open file `in` into a new file at `target`, which must not exist yet,
// made with `attributes` (nullptr: what the folder gives), and puts the copy's bytes on the disk.
// ERROR_SUCCESS, or the system's error code.
DWORD CopyIntoNewFile(HANDLE in, const std::string& target, SECURITY_ATTRIBUTES* attributes);

// Writes every byte; false with the system's error code in GetLastError() otherwise.
bool WriteAll(HANDLE file, std::span<const char> bytes);

}  // namespace platform::win32
