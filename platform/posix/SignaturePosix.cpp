// Update signatures on POSIX files: the in-place check of a downloaded update, the check of a
// staged one on its open descriptor, the publisher's read-only look at a signed file, and
// appending a block. The format and the check itself are in Signature.cpp.

#include "platform/Signature.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

using posix::ReadAllAt;
using posix::UniqueFd;

constexpr std::size_t kChunkSize = std::size_t{64} * 1024;

// SHA-512 of the first `length` bytes of the file, read in 64 KiB chunks. False when a read
// fails (errno as ReadAllAt leaves it); throws std::runtime_error when SHA-512 itself fails.
bool HashPrefix(int fd, std::uint64_t length, Sha512Digest& digest) {
  Sha512Stream hash;
  std::vector<std::uint8_t> buffer(kChunkSize);
  for (std::uint64_t offset = 0; offset < length;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, kChunkSize));
    if (!ReadAllAt(fd, buffer.data(), want, offset)) return false;
    hash.Update({buffer.data(), want});
    offset += want;
  }
  digest = hash.Final();
  return true;
}

// The permission bits without any execute bit.
mode_t WithoutExecute(mode_t mode) {
  return (mode & 07777) & ~static_cast<mode_t>(0111);
}

// The file could not be opened for writing (for example a read-only file of ours): still honour
// "no execute bit on failure" when the file can at least be opened for reading and is ours.
void StripExecuteReadOnly(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if ((info.st_mode & 0111) != 0) (void)::fchmod(fd.get(), WithoutExecute(info.st_mode));
}

// A verified file: cut the block off first, then make the file executable; if the mode cannot be
// set, put the block back so the content is as it was (the execute bits were already removed).
VerifyResult StripVerifiedBlock(int fd, const std::array<std::uint8_t, kSignatureBlockSize>& block,
                                off_t payloadSize) {
  if (::ftruncate(fd, payloadSize) != 0) return VerifyResult::IoError;
  if (::fchmod(fd, 0755) != 0) {
    (void)::pwrite(fd, block.data(), block.size(), payloadSize);
    return VerifyResult::IoError;
  }
  return VerifyResult::Verified;
}

VerifyResult VerifyOpenFile(int fd, const struct stat& info,
                            std::span<const Ed25519PublicKey> trusted) {
  if (info.st_size < static_cast<off_t>(kSignatureBlockSize)) return VerifyResult::TooShort;
  const off_t payloadSize = info.st_size - static_cast<off_t>(kSignatureBlockSize);

  std::array<std::uint8_t, kSignatureBlockSize> raw{};
  if (!ReadAllAt(fd, raw.data(), raw.size(), static_cast<std::uint64_t>(payloadSize)))
    return VerifyResult::IoError;
  // A file without a block, or signed by a key that is not trusted, is refused before its
  // payload is read whole; CheckSignature then decides on the hash.
  const std::optional<SignatureBlock> block = ParseSignatureBlock(raw);
  if (!block) return VerifyResult::BadMagic;
  if (std::find(trusted.begin(), trusted.end(), block->publicKey) == trusted.end())
    return VerifyResult::UntrustedKey;

  Sha512Digest digest{};
  try {
    if (!HashPrefix(fd, static_cast<std::uint64_t>(payloadSize), digest))
      return VerifyResult::IoError;
  } catch (const std::runtime_error&) {
    return VerifyResult::IoError;  // SHA-512 failed: the file cannot be checked
  }
  const VerifyResult result = CheckSignature(raw, digest, trusted);
  if (result != VerifyResult::Verified) return result;
  return StripVerifiedBlock(fd, raw, payloadSize);
}

// Why reading `path` stopped, after ReadAllAt failed.
std::string ReadFailure(const std::string& path) {
  if (errno == 0) return "cannot read " + path + ": it became shorter while read";
  return "cannot read " + path + ": " + std::strerror(errno);
}

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

VerifyResult VerifyAndStripSignature(const std::string& path,
                                     std::span<const Ed25519PublicKey> trusted) {
  // O_NONBLOCK and O_NOCTTY only matter for what is not a regular file (a FIFO, a terminal):
  // opening it must neither hang nor change the controlling terminal before fstat rejects it.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    const int error = errno;
    if (error == EISDIR) return VerifyResult::NotRegularFile;
    if (error == EACCES || error == EPERM || error == EROFS) StripExecuteReadOnly(path);
    return VerifyResult::CannotOpen;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return VerifyResult::IoError;
  if (!S_ISREG(info.st_mode)) return VerifyResult::NotRegularFile;

  // No execute bit while (and unless) the file is verified: a failure leaves it so.
  if ((info.st_mode & 0111) != 0 && ::fchmod(fd.get(), WithoutExecute(info.st_mode)) != 0)
    return VerifyResult::IoError;

  return VerifyOpenFile(fd.get(), info, trusted);
}

VerifyResult VerifyHashedUpdate(OpenFileRef file, std::uint64_t size,
                                const Sha512Digest& payloadSha512,
                                std::span<const Ed25519PublicKey> trusted) {
  // ---- Security-critical: the hash was taken of the bytes as they were written into this
  // private file; what is checked here is the block and its signature over that hash. ----
  const int fd = static_cast<int>(file.Handle());
  struct stat info {};
  if (::fstat(fd, &info) != 0) return VerifyResult::IoError;
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return VerifyResult::NotRegularFile;
  if (static_cast<std::uint64_t>(info.st_size) != size) return VerifyResult::IoError;
  if (info.st_size < static_cast<off_t>(kSignatureBlockSize)) return VerifyResult::TooShort;
  const off_t payloadSize = info.st_size - static_cast<off_t>(kSignatureBlockSize);

  std::array<std::uint8_t, kSignatureBlockSize> raw{};
  if (!ReadAllAt(fd, raw.data(), raw.size(), static_cast<std::uint64_t>(payloadSize)))
    return VerifyResult::IoError;
  const VerifyResult result = CheckSignature(raw, payloadSha512, trusted);
  if (result != VerifyResult::Verified) return result;
  return StripVerifiedBlock(fd, raw, payloadSize);
  // ---- End of the security-critical stretch. ----
}

bool ReadSignedFile(const std::string& path, SignedFile& file, std::string& error) {
  // O_NONBLOCK: a FIFO given by mistake must not hang the open; fstat refuses it next.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    error = SystemError("cannot read " + path);
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + " is not a regular file";
    return false;
  }
  file = SignedFile{};
  file.size = static_cast<std::uint64_t>(info.st_size);
  if (file.size < kSignatureBlockSize) return true;
  const std::uint64_t payloadSize = file.size - kSignatureBlockSize;

  std::array<std::uint8_t, kSignatureBlockSize> tail{};
  Sha512Digest digest{};
  try {
    if (!ReadAllAt(fd.get(), tail.data(), tail.size(), payloadSize) ||
        !HashPrefix(fd.get(), payloadSize, digest)) {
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

  UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    error = SystemError("cannot open " + path);
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = SystemError("cannot inspect " + path);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = path + " is not a regular file";
    return false;
  }
  Sha512Digest digest{};
  bool hashed = false;
  try {
    hashed = HashPrefix(fd.get(), static_cast<std::uint64_t>(info.st_size), digest);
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
  if (!posix::WriteAll(fd.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
    error = SystemError("cannot write " + path);
    (void)::ftruncate(fd.get(), info.st_size);  // no half block left behind
    return false;
  }
  return true;
}

}  // namespace platform
