// Update signatures on Windows files: the in-place check of a downloaded update, the check of a
// staged one on its open handle, the publisher's read-only look at a signed file, and appending a
// block. The format and the check itself are in Signature.cpp.
//
// Windows has no execute bit: any file may be started, so "made executable" asks nothing here and
// a failed check has no bit to take away. What keeps an unverified file from being started is
// that the update is only ever started from a verified staged file.

#include "platform/Signature.h"
#include "platform/win32/Win32Text.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

using win32::SystemMessage;
using win32::UniqueHandle;
using win32::Wide;

// Fewer, larger reads than on POSIX: each system call costs more here.
constexpr std::size_t kChunkSize = std::size_t{256} * 1024;

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// Reads exactly `size` bytes at `offset`. False when the system refuses (GetLastError set) or the
// file ends first (GetLastError 0).
bool ReadAllAt(HANDLE file, void* out, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size, kChunkSize));
    OVERLAPPED position = At(offset);
    DWORD got = 0;
    if (!ReadFile(file, bytes, want, &got, &position)) {
      if (GetLastError() == ERROR_HANDLE_EOF) SetLastError(0);
      return false;
    }
    if (got == 0) {
      SetLastError(0);
      return false;
    }
    bytes += got;
    size -= got;
    offset += got;
  }
  return true;
}

bool WriteAllAt(HANDLE file, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size, kChunkSize));
    OVERLAPPED position = At(offset);
    DWORD written = 0;
    if (!WriteFile(file, bytes, want, &written, &position) || written == 0) return false;
    bytes += written;
    size -= written;
    offset += written;
  }
  return true;
}

bool CutAt(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// SHA-512 of the first `length` bytes of the file. False when a read fails (GetLastError as
// ReadAllAt leaves it); throws std::runtime_error when SHA-512 itself fails.
bool HashPrefix(HANDLE file, std::uint64_t length, Sha512Digest& digest) {
  Sha512Stream hash;
  std::vector<std::uint8_t> buffer(kChunkSize);
  for (std::uint64_t offset = 0; offset < length;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, kChunkSize));
    if (!ReadAllAt(file, buffer.data(), want, offset)) return false;
    hash.Update({buffer.data(), want});
    offset += want;
  }
  digest = hash.Final();
  return true;
}

// What an open handle is: a file on a disk, a folder, a link, or something else (a pipe, a
// console, a device).
enum class Kind { RegularFile, Folder, ReparsePoint, Other };

struct OpenedFile {
  Kind kind = Kind::Other;
  std::uint64_t size = 0;
  DWORD links = 0;
};

bool Examine(HANDLE file, OpenedFile& opened) {
  if (GetFileType(file) != FILE_TYPE_DISK) {
    opened.kind = Kind::Other;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  // A symbolic link or junction, opened as itself: never read or changed in its target's stead.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    opened.kind = Kind::ReparsePoint;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    opened.kind = Kind::Folder;
  else
    opened.kind = Kind::RegularFile;
  opened.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  opened.links = info.nNumberOfLinks;
  return true;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opens the file itself, never what a link at `path` leads to, for reading and writing. Others
// may read along but neither write nor rename nor delete it while it is open.
UniqueHandle OpenNoFollow(const std::string& path) {
  return UniqueHandle(CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// A verified file: the block is cut off. There is no mode to set (see the top of this file).
VerifyResult StripVerifiedBlock(HANDLE file, std::uint64_t payloadSize) {
  return CutAt(file, payloadSize) ? VerifyResult::Verified : VerifyResult::IoError;
}

VerifyResult VerifyOpenFile(HANDLE file, std::uint64_t size,
                            std::span<const Ed25519PublicKey> trusted) {
  if (size < kSignatureBlockSize) return VerifyResult::TooShort;
  const std::uint64_t payloadSize = size - kSignatureBlockSize;

  std::array<std::uint8_t, kSignatureBlockSize> raw{};
  if (!ReadAllAt(file, raw.data(), raw.size(), payloadSize)) return VerifyResult::IoError;
  // A file without a block, or signed by a key that is not trusted, is refused before its
  // payload is read whole; CheckSignature then decides on the hash.
  const std::optional<SignatureBlock> block = ParseSignatureBlock(raw);
  if (!block) return VerifyResult::BadMagic;
  if (std::find(trusted.begin(), trusted.end(), block->publicKey) == trusted.end())
    return VerifyResult::UntrustedKey;

  Sha512Digest digest{};
  try {
    if (!HashPrefix(file, payloadSize, digest)) return VerifyResult::IoError;
  } catch (const std::runtime_error&) {
    return VerifyResult::IoError;  // SHA-512 failed: the file cannot be checked
  }
  const VerifyResult result = CheckSignature(raw, digest, trusted);
  if (result != VerifyResult::Verified) return result;
  return StripVerifiedBlock(file, payloadSize);
}

// Why reading `path` stopped, after ReadAllAt failed.
std::string ReadFailure(const std::string& path) {
  const DWORD error = GetLastError();
  if (error == 0) return "cannot read " + path + ": it became shorter while read";
  return "cannot read " + path + ": " + SystemMessage(error);
}

std::string SystemError(const std::string& what) {
  return what + ": " + SystemMessage(GetLastError());
}

}  // namespace

VerifyResult VerifyAndStripSignature(const std::string& path,
                                     std::span<const Ed25519PublicKey> trusted) {
  const UniqueHandle file = OpenNoFollow(path);
  if (!file.Valid()) {
    // A folder cannot be opened as a file at all; say what it is rather than "cannot open".
    if (GetLastError() == ERROR_ACCESS_DENIED && IsFolder(path))
      return VerifyResult::NotRegularFile;
    return VerifyResult::CannotOpen;
  }
  OpenedFile opened;
  if (!Examine(file.Get(), opened)) return VerifyResult::IoError;
  if (opened.kind == Kind::ReparsePoint) return VerifyResult::CannotOpen;
  if (opened.kind != Kind::RegularFile) return VerifyResult::NotRegularFile;
  return VerifyOpenFile(file.Get(), opened.size, trusted);
}

VerifyResult VerifyHashedUpdate(OpenFileRef file, std::uint64_t size,
                                const Sha512Digest& payloadSha512,
                                std::span<const Ed25519PublicKey> trusted) {
  // ---- Security-critical: the hash was taken of the bytes as they were written into this
  // private file; what is checked here is the block and its signature over that hash. ----
  const HANDLE handle = AsHandle(file.Handle());
  OpenedFile opened;
  if (!Examine(handle, opened)) return VerifyResult::IoError;
  if (opened.kind != Kind::RegularFile || opened.links != 1) return VerifyResult::NotRegularFile;
  if (opened.size != size) return VerifyResult::IoError;
  if (size < kSignatureBlockSize) return VerifyResult::TooShort;
  const std::uint64_t payloadSize = size - kSignatureBlockSize;

  std::array<std::uint8_t, kSignatureBlockSize> raw{};
  if (!ReadAllAt(handle, raw.data(), raw.size(), payloadSize)) return VerifyResult::IoError;
  const VerifyResult result = CheckSignature(raw, payloadSha512, trusted);
  if (result != VerifyResult::Verified) return result;
  return StripVerifiedBlock(handle, payloadSize);
  // ---- End of the security-critical stretch. ----
}

bool ReadSignedFile(const std::string& path, SignedFile& file, std::string& error) {
  // A link is followed here, as a web server would. Nobody may write the file while it is read.
  const UniqueHandle handle(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.Valid()) {
    if (GetLastError() == ERROR_ACCESS_DENIED && IsFolder(path))
      error = path + " is not a regular file";
    else
      error = SystemError("cannot read " + path);
    return false;
  }
  OpenedFile opened;
  if (!Examine(handle.Get(), opened) || opened.kind != Kind::RegularFile) {
    error = path + " is not a regular file";
    return false;
  }
  file = SignedFile{};
  file.size = opened.size;
  if (file.size < kSignatureBlockSize) return true;
  const std::uint64_t payloadSize = file.size - kSignatureBlockSize;

  std::array<std::uint8_t, kSignatureBlockSize> tail{};
  Sha512Digest digest{};
  try {
    if (!ReadAllAt(handle.Get(), tail.data(), tail.size(), payloadSize) ||
        !HashPrefix(handle.Get(), payloadSize, digest)) {
      error = ReadFailure(path);
      return false;
    }
  } catch (const std::runtime_error& failure) {
    error = failure.what();  // SHA-512 failed
    return false;
  }
  file.lastBlock = tail;
  file.payloadSha512 = digest;
  return true;
}

bool AppendSignature(const std::string& path, std::string_view privateKeyPem, std::string& error) {
  const SigningKey key = ReadSigningKey(privateKeyPem);
  if (key.kind == SigningKey::Kind::Unreadable) {
    error = "the private key is unreadable (a PEM \"PRIVATE KEY\" without a passphrase is needed)";
    return false;
  }
  if (key.kind != SigningKey::Kind::Ed25519) {
    error = "the private key is not an Ed25519 key";
    return false;
  }

  const UniqueHandle file = OpenNoFollow(path);
  if (!file.Valid()) {
    error = GetLastError() == ERROR_ACCESS_DENIED && IsFolder(path)
                ? path + " is not a regular file"
                : SystemError("cannot open " + path);
    return false;
  }
  OpenedFile opened;
  if (!Examine(file.Get(), opened)) {
    error = SystemError("cannot inspect " + path);
    return false;
  }
  if (opened.kind == Kind::ReparsePoint) {
    error = "cannot open " + path + ": it is a symbolic link";
    return false;
  }
  if (opened.kind != Kind::RegularFile) {
    error = path + " is not a regular file";
    return false;
  }
  Sha512Digest digest{};
  bool hashed = false;
  try {
    hashed = HashPrefix(file.Get(), opened.size, digest);
  } catch (const std::runtime_error&) {
    hashed = false;  // SHA-512 failed: reported like a read that failed
  }
  if (!hashed) {
    error = "cannot read " + path;
    return false;
  }

  const std::array<std::uint8_t, 80> message = SignedMessage(digest);
  SignatureBlock block{};
  block.publicKey = key.publicKey;
  if (!SignEd25519(privateKeyPem,
                   std::string_view(reinterpret_cast<const char*>(message.data()), message.size()),
                   block.signature, error))
    return false;
  const std::array<std::uint8_t, kSignatureBlockSize> bytes = SignatureBlockBytes(block);
  if (!WriteAllAt(file.Get(), bytes.data(), bytes.size(), opened.size)) {
    error = SystemError("cannot write " + path);
    (void)CutAt(file.Get(), opened.size);  // no half block left behind
    return false;
  }
  return true;
}

}  // namespace platform
