// Update signatures on files: the in-place check of a downloaded update, the check of a staged
// one on its open file, the publisher's read-only look at a signed file, and appending a block.
// The format and the check itself are in Signature.cpp; the files are platform::File.

#include "platform/File.h"
#include "platform/Signature.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

using FileFailure = File::Failure;
using BlockBytes = std::array<std::uint8_t, kSignatureBlockSize>;

// The largest piece that one read of a hash asks the system for.
constexpr std::size_t kChunkSize = std::size_t{256} * 1024;

// What a check opens: the name itself, never what a symbolic link there leads to; others may read
// along but neither write nor rename nor delete it while it is open.
constexpr File::Options kCheck{.write = true};
// What the publisher's read-only look opens: a link is followed, as a web server would.
constexpr File::Options kLook{.followLinks = true};

// SHA-512 of the first `length` bytes of the file. False when a read fails; throws
// std::runtime_error when SHA-512 itself fails.
bool HashPrefix(File& file, std::uint64_t length, Sha512Digest& digest) {
  Sha512Stream hash;
  std::vector<std::uint8_t> buffer(kChunkSize);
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

// Takes every execute bit away (Windows has none: nothing to do there).
bool RemoveExecute(File& file, const File::Status& status) {
  constexpr std::uint32_t kExecute = 0111;
  return (status.permissions & kExecute) == 0 ||
         file.SetPermissions(status.permissions & ~kExecute);
}

// The file could not be opened for writing (for example a read-only file of ours): still honour
// "no execute bit on failure" when the file can at least be opened for reading.
void RemoveExecuteReadOnly(const std::string& path) {
  File file(path, {});
  const std::optional<File::Status> status = file.IsOpen() ? file.GetStatus() : std::nullopt;
  if (status && status->regular) (void)RemoveExecute(file, *status);
}

// A verified file: cut the block off first, then make the file executable; if the mode cannot be
// set, put the block back so the content is as it was (the execute bits were already removed).
VerifyResult StripVerifiedBlock(File& file, const BlockBytes& block, std::uint64_t payloadSize) {
  if (!file.Truncate(payloadSize)) return VerifyResult::IoError;
  if (!file.SetPermissions(0755)) {
    (void)file.WriteAt(block, payloadSize);
    return VerifyResult::IoError;
  }
  return VerifyResult::Verified;
}

VerifyResult VerifyOpenFile(File& file, std::uint64_t size,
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
// reason.
std::string OpenFailure(const File& file, const std::string& path, const std::string& failing) {
  switch (file.LastFailure()) {
    case FileFailure::Folder:
      return path + " is not a regular file";
    case FileFailure::SymbolicLink:
      return failing + path + ": it is a symbolic link";
    default:
      return failing + path + ": " + file.Reason();
  }
}

// Why reading `path` stopped, after a read of `file` failed.
std::string ReadFailure(const File& file, const std::string& path) {
  if (file.LastFailure() == FileFailure::EndOfFile)
    return "cannot read " + path + ": it became shorter while read";
  return "cannot read " + path + ": " + file.Reason();
}

}  // namespace

VerifyResult VerifyAndStripSignature(const std::string& path,
                                     std::span<const Ed25519PublicKey> trusted) {
  File file(path, kCheck);
  if (!file.IsOpen()) {
    if (file.LastFailure() == FileFailure::Folder) return VerifyResult::NotRegularFile;
    if (file.LastFailure() == FileFailure::Denied) RemoveExecuteReadOnly(path);
    return VerifyResult::CannotOpen;
  }
  const std::optional<File::Status> status = file.GetStatus();
  if (!status) return VerifyResult::IoError;
  if (!status->regular) return VerifyResult::NotRegularFile;

  // No execute bit while (and unless) the file is verified: a failure leaves it so.
  if (!RemoveExecute(file, *status)) return VerifyResult::IoError;

  return VerifyOpenFile(file, status->size, trusted);
}

VerifyResult VerifyHashedUpdate(File& file, std::uint64_t size, const Sha512Digest& payloadSha512,
                                std::span<const Ed25519PublicKey> trusted) {
  // ---- Security-critical: the hash was taken of the bytes as they were written into this
  // private file; what is checked here is the block and its signature over that hash. ----
  const std::optional<File::Status> status = file.GetStatus();
  if (!status) return VerifyResult::IoError;
  if (!status->regular || status->links != 1) return VerifyResult::NotRegularFile;
  if (status->size != size) return VerifyResult::IoError;
  if (size < kSignatureBlockSize) return VerifyResult::TooShort;
  const std::uint64_t payloadSize = size - kSignatureBlockSize;

  BlockBytes raw{};
  if (!file.ReadAt(raw, payloadSize)) return VerifyResult::IoError;
  const VerifyResult result = CheckSignature(raw, payloadSha512, trusted);
  if (result != VerifyResult::Verified) return result;
  return StripVerifiedBlock(file, raw, payloadSize);
  // ---- End of the security-critical stretch. ----
}

Result<SignedFile> ReadSignedFile(const std::string& path) {
  File signedFile(path, kLook);
  if (!signedFile.IsOpen()) return Failure{OpenFailure(signedFile, path, "cannot read ")};
  const std::optional<File::Status> status = signedFile.GetStatus();
  if (!status || !status->regular) return Failure{path + " is not a regular file"};
  SignedFile file;
  file.size = status->size;
  if (file.size < kSignatureBlockSize) return file;
  const std::uint64_t payloadSize = file.size - kSignatureBlockSize;

  BlockBytes tail{};
  Sha512Digest digest{};
  try {
    if (!signedFile.ReadAt(tail, payloadSize) || !HashPrefix(signedFile, payloadSize, digest))
      return Failure{ReadFailure(signedFile, path)};
  } catch (const std::runtime_error& failure) {
    return Failure{failure.what()};  // SHA-512 failed
  }
  file.lastBlock = tail;
  file.payloadSha512 = digest;
  return file;
}

Result<void> AppendSignature(const std::string& path, std::string_view privateKeyPem) {
  const SigningKey key = ReadSigningKey(privateKeyPem);
  if (key.kind == SigningKey::Kind::Unreadable)
    return Failure{
        "the private key is unreadable (a PEM \"PRIVATE KEY\" without a passphrase is needed)"};
  if (key.kind != SigningKey::Kind::Ed25519)
    return Failure{"the private key is not an Ed25519 key"};

  File file(path, kCheck);
  if (!file.IsOpen()) return Failure{OpenFailure(file, path, "cannot open ")};
  const std::optional<File::Status> status = file.GetStatus();
  if (!status) return Failure{"cannot inspect " + path + ": " + file.Reason()};
  if (!status->regular) return Failure{path + " is not a regular file"};
  Sha512Digest digest{};
  bool hashed = false;
  try {
    hashed = HashPrefix(file, status->size, digest);
  } catch (const std::runtime_error&) {
    hashed = false;  // SHA-512 failed: reported like a read that failed
  }
  if (!hashed) return Failure{"cannot read " + path};

  const std::array<std::uint8_t, 80> message = SignedMessage(digest);
  auto signature =
      SignEd25519(privateKeyPem,
                  std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
  if (!signature) return Failure{signature.Reason()};
  SignatureBlock block{};
  block.publicKey = key.publicKey;
  block.signature = *signature;
  if (!file.WriteAt(SignatureBlockBytes(block), status->size)) {
    Failure failure{"cannot write " + path + ": " + file.Reason()};
    (void)file.Truncate(status->size);  // no half block left behind
    return failure;
  }
  return {};
}

}  // namespace platform
