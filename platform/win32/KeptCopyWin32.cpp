// The kept copy on Windows: a private folder beside the file (PrivateFolderWin32.h), the copy made
// through a handle that never follows a reparse point and given the file's own access list, and
// MoveFileExW to put it back.

#include <aclapi.h>

#include <memory>
#include <stdexcept>

#include "platform/KeptCopy.h"
#include "platform/win32/PrivateFolderWin32.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

using win32::UniqueHandle;
using win32::Wide;

std::string Reason(DWORD error = GetLastError()) {
  return win32::SystemMessage(error);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// The access list of an open file, to give a copy of it that lies elsewhere: its entries as they
// are now, inherited ones made the copy's own, and nothing inherited from where the copy lies, so
// that the copy put back lets in whom the file let in (as POSIX copies the mode bits).
class AccessOf {
 public:
  // Throws std::runtime_error when the file's list cannot be read; `path` names it there.
  AccessOf(HANDLE file, const std::string& path) {
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR original = nullptr;
    const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, &list, nullptr, &original);
    original_.reset(original);
    if (error != ERROR_SUCCESS)
      throw std::runtime_error("cannot read the access list of " + path + ": " + Reason(error));
    ACL_SIZE_INFORMATION size{};
    if (list != nullptr && GetAclInformation(list, &size, sizeof size, AclSizeInformation)) {
      for (DWORD i = 0; i < size.AceCount; ++i) {
        ACE_HEADER* entry = nullptr;
        if (GetAce(list, i, reinterpret_cast<void**>(&entry)))
          entry->AceFlags &= static_cast<BYTE>(~INHERITED_ACE);
      }
    }
    // A null list (everyone may do everything) stays one.
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      throw std::runtime_error("cannot copy the access list of " + path + ": " + Reason());
  }

  SECURITY_ATTRIBUTES Attributes() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = &descriptor_;
    attributes.bInheritHandle = FALSE;
    return attributes;
  }

 private:
  struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
  };
  std::unique_ptr<void, LocalFreer> original_;  // holds the list
  SECURITY_DESCRIPTOR descriptor_{};
};

}  // namespace

KeptCopy::KeptCopy(const std::string& path) : original_(path) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link opens as itself, and is then no regular file.
  const UniqueHandle in(CreateFileW(
      Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!in.Valid() || !GetFileInformationByHandle(in.Get(), &info))
    throw std::runtime_error("cannot read " + path + ": " + Reason());
  constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (GetFileType(in.Get()) != FILE_TYPE_DISK || (info.dwFileAttributes & kNotPlain) != 0)
    throw std::runtime_error(path + " is no regular file");
  AccessOf access(in.Get(), path);

  folder_ = win32::MakePrivateFolder(FolderOf(path));
  copy_ = folder_ + "/kept";
  SECURITY_ATTRIBUTES attributes = access.Attributes();
  if (const DWORD error = win32::CopyIntoNewFile(in.Get(), copy_, &attributes);
      error != ERROR_SUCCESS) {
    DeleteFileW(Wide(copy_).c_str());
    RemoveDirectoryW(Wide(folder_).c_str());
    throw std::runtime_error("cannot keep a copy of " + path + ": " + Reason(error));
  }
}

KeptCopy::~KeptCopy() {
  if (!restored_) DeleteFileW(Wide(copy_).c_str());
  RemoveDirectoryW(Wide(folder_).c_str());
}

Result<void> KeptCopy::Restore() {
  if (restored_) return Failure{"the copy of " + original_ + " was put back already"};
  // A rename within the folder's volume: the file is whole at its place or not there at all.
  if (!MoveFileExW(Wide(copy_).c_str(), Wide(original_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Failure{"cannot put back " + original_ + ": " + Reason()};
  }
  restored_ = true;
  return {};
}

}  // namespace platform
