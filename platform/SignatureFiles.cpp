// Update signatures on files: the in-place check of a downloaded update, the check of a staged
// one on its open handle, the publisher's read-only look at a signed file, and appending a block.
// The format and the check itself are in Signature.cpp, the system calls in
// posix/SignaturePosix.cpp and win32/SignatureWin32.cpp.

#include "platform/Signature.h"
#include "platform/SignatureFile.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

using Access = SignatureFile::Access;
using Kind = SignatureFile::Kind;
using BlockBytes = std::array<std::uint8_t, kSignatureBlockSize>;

// SHA-512 of the first `length` bytes of the file. False when a read fails; throws
// std::runtime_error when SHA-512 itself fails.
bool HashPrefix(SignatureFile& file, std::uint64_t length, Sha512Digest& digest) {
  Sha512Stream hash;
  std::vector<std::uint8_t> buffer(SignatureFile::kChunkSize);
  for (std::uint64_t offset = 0; offset < length;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, buffer.size()));
    if (!file.ReadAt({buffer.data(), want}, offset)) return false;
    hash.Update({buffer.data(), want});
    offset += want;
  }
  digest = hash.Final();
  return true;
}

// A verified file: cut the block off first, then make the file executable; if the mode cannot be
// set, put the block back so the content is as it was (the execute bits were already removed).
VerifyResult StripVerifiedBlock(SignatureFile& file, const BlockBytes& block,
                                std::uint64_t payloadSize) {
  if (!file.CutAt(payloadSize)) return VerifyResult::IoError;
  if (!file.MakeExecutable()) {
    (void)file.WriteAt(block, payloadSize);
    return VerifyResult::IoError;
  }
  return VerifyResult::Verified;
}

VerifyResult VerifyOpenFile(SignatureFile& file, std::uint64_t size,
                            std::span<const Ed25519PublicKey> trusted) {
  if (size < kSignatureBlockSize) return VerifyResult::TooShort;
  const std::uint64_t payloadSize = size - kSignatureBlockSize;

  BlockBytes raw{};
  if (!file.ReadAt(raw, payloadSize)) return VerifyResult::IoError;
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
  return StripVerifiedBlock(file, raw, payloadSize);
}

// Why `path` did not open: "PATH is not a regular file", or `failing` ("cannot read ") with the
// system's reason.
std::string OpenFailure(const SignatureFile& file, const std::string& path,
                        const std::string& failing) {
  return file.NamesFolder() ? path + " is not a regular file"
                            : failing + path + ": " + file.Reason();
}

// Why reading `path` stopped, after a read of `file` failed.
std::string ReadFailure(const SignatureFile& file, const std::string& path) {
  if (file.EndedEarly()) return "cannot read " + path + ": it became shorter while read";
  return "cannot read " + path + ": " + file.Reason();
}

}  // namespace

VerifyResult VerifyAndStripSignature(const std::string& path,
                                     std::span<const Ed25519PublicKey> trusted) {
  SignatureFile file(path, Access::Check);
  if (!file.IsOpen())
    return file.NamesFolder() ? VerifyResult::NotRegularFile : VerifyResult::CannotOpen;
  SignatureFile::Facts facts;
  if (!file.Examine(facts)) return VerifyResult::IoError;
  if (facts.kind == Kind::SymbolicLink) return VerifyResult::CannotOpen;
  if (facts.kind != Kind::RegularFile) return VerifyResult::NotRegularFile;

  // No execute bit while (and unless) the file is verified: a failure leaves it so.
  if (!file.RemoveExecute()) return VerifyResult::IoError;

  return VerifyOpenFile(file, facts.size, trusted);
}

VerifyResult VerifyHashedUpdate(OpenFileRef file, std::uint64_t size,
                                const Sha512Digest& payloadSha512,
                                std::span<const Ed25519PublicKey> trusted) {
  // ---- Security-critical: the hash was taken of the bytes as they were written into this
  // private file; what is checked here is the block and its signature over that hash. ----
  SignatureFile update(file);
  SignatureFile::Facts facts;
  if (!update.Examine(facts)) return VerifyResult::IoError;
  if (facts.kind != Kind::RegularFile || facts.links != 1) return VerifyResult::NotRegularFile;
  if (facts.size != size) return VerifyResult::IoError;
  if (size < kSignatureBlockSize) return VerifyResult::TooShort;
  const std::uint64_t payloadSize = size - kSignatureBlockSize;

  BlockBytes raw{};
  if (!update.ReadAt(raw, payloadSize)) return VerifyResult::IoError;
  const VerifyResult result = CheckSignature(raw, payloadSha512, trusted);
  if (result != VerifyResult::Verified) return result;
  return StripVerifiedBlock(update, raw, payloadSize);
  // ---- End of the security-critical stretch. ----
}

bool ReadSignedFile(const std::string& path, SignedFile& file, std::string& error) {
  SignatureFile signedFile(path, Access::Read);
  if (!signedFile.IsOpen()) {
    error = OpenFailure(signedFile, path, "cannot read ");
    return false;
  }
  SignatureFile::Facts facts;
  if (!signedFile.Examine(facts) || facts.kind != Kind::RegularFile) {
    error = path + " is not a regular file";
    return false;
  }
  file = SignedFile{};
  file.size = facts.size;
  if (file.size < kSignatureBlockSize) return true;
  const std::uint64_t payloadSize = file.size - kSignatureBlockSize;

  BlockBytes tail{};
  Sha512Digest digest{};
  try {
    if (!signedFile.ReadAt(tail, payloadSize) || !HashPrefix(signedFile, payloadSize, digest)) {
      error = ReadFailure(signedFile, path);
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

  SignatureFile file(path, Access::Append);
  if (!file.IsOpen()) {
    error = OpenFailure(file, path, "cannot open ");
    return false;
  }
  SignatureFile::Facts facts;
  if (!file.Examine(facts)) {
    error = "cannot inspect " + path + ": " + file.Reason();
    return false;
  }
  if (facts.kind == Kind::SymbolicLink) {
    error = "cannot open " + path + ": it is a symbolic link";
    return false;
  }
  if (facts.kind != Kind::RegularFile) {
    error = path + " is not a regular file";
    return false;
  }
  Sha512Digest digest{};
  bool hashed = false;
  try {
    hashed = HashPrefix(file, facts.size, digest);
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
  if (!file.WriteAt(SignatureBlockBytes(block), facts.size)) {
    error = "cannot write " + path + ": " + file.Reason();
    (void)file.CutAt(facts.size);  // no half block left behind
    return false;
  }
  return true;
}

}  // namespace platform
