#pragma once
// The private folders of the staged update (StagedFileWin32.cpp) and of the kept copy
// (KeptCopyWin32.cpp): ".orvo-update-xxxxxx" beside the file they serve, whose access list lets in
// the current user and the system alone and inherits nothing from the folder above, the
// counterpart of POSIX's mkdtemp with mode 0700; and the copy of a file that both make.

#include <string>
#include <string_view>

#include "platform/win32/Win32Text.h"

namespace platform::win32 {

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

// The access list (SDDL) of what is private: full access for the current user and for the
// system's own account (as which the Windows Installer service reads an .msi), for nobody else,
// and nothing inherited. `inheritance`: the entries' inheritance flags ("OICI" for a folder whose
// files and folders get them too, "" for a file). Throws std::runtime_error with the system's
// reason when the user cannot be read.
std::wstring PrivateAccess(std::wstring_view inheritance);

// Makes a new private folder in `folder` (which ends with "/"), with PrivateAccess("OICI"). Its
// path, without a trailing "/". Throws std::runtime_error with the system's reason.
std::string MakePrivateFolder(const std::string& folder);

// Copies the rest of the open file `in` into a new file at `target`, which must not exist yet,
// made with `attributes` (nullptr: what the folder gives), and puts the copy's bytes on the disk.
// ERROR_SUCCESS, or the system's error code.
DWORD CopyIntoNewFile(HANDLE in, const std::string& target, SECURITY_ATTRIBUTES* attributes);

}  // namespace platform::win32
