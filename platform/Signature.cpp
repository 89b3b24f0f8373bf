// Update signatures: Ed25519 over magic || SHA-512(payload), a 112-byte block at the file's end.
// See Signature.h and the "The update signature" section of the design.

#include "platform/Signature.h"
#include "platform/OpenSsl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace platform {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kMagicOffset = 96;
constexpr std::size_t kKeyOffset = 64;


// Closes the descriptor on every path.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Never asks for a passphrase: OpenSSL's default callback would prompt on the terminal when a
// PEM block says it is encrypted. Encrypted keys are simply unreadable here.
int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) {
  return -1;
}

// A read-only memory BIO over the text; null when the text is too large for OpenSSL's int length.
BioPtr MemoryBio(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Reads exactly `size` bytes at `offset`; false on an error or an early end of file.
bool PreadAll(int fd, std::uint8_t* out, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

// Writes every byte at the descriptor's position (O_APPEND: the end); false on an error.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// SHA-512 of the first `length` bytes of the file, read in 64 KiB chunks.
bool HashPrefix(int fd, off_t length, std::array<std::uint8_t, 64>& digest) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) return false;
  std::vector<std::uint8_t> buffer(kChunkSize);
  off_t offset = 0;
  while (offset < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<off_t>(length - offset, static_cast<off_t>(kChunkSize)));
    if (!PreadAll(fd, buffer.data(), want, offset)) return false;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), want) != 1) return false;
    offset += static_cast<off_t>(want);
  }
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &digestLength) != 1) return false;
  return digestLength == digest.size();
}

bool Ed25519Verify(const SignatureBlock& block, std::span<const std::uint8_t, 80> message) {
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, block.publicKey.data(),
                                          block.publicKey.size()));
  if (!key) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // Ed25519 is "pure": no digest is named, the whole message goes to one EVP_DigestVerify call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), block.signature.data(), block.signature.size(), message.data(),
                          message.size()) == 1;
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

VerifyResult VerifyOpenFile(int fd, const struct stat& info,
                            std::span<const Ed25519PublicKey> trusted) {
  if (info.st_size < static_cast<off_t>(kSignatureBlockSize)) return VerifyResult::TooShort;
  const off_t payloadSize = info.st_size - static_cast<off_t>(kSignatureBlockSize);

  std::array<std::uint8_t, kSignatureBlockSize> raw{};
  if (!PreadAll(fd, raw.data(), raw.size(), payloadSize)) return VerifyResult::IoError;
  const std::optional<SignatureBlock> block = ParseSignatureBlock(raw);
  if (!block) return VerifyResult::BadMagic;

  // Fail closed: an empty trusted list trusts nothing.
  if (std::find(trusted.begin(), trusted.end(), block->publicKey) == trusted.end())
    return VerifyResult::UntrustedKey;

  std::array<std::uint8_t, 64> digest{};
  if (!HashPrefix(fd, payloadSize, digest)) return VerifyResult::IoError;
  const std::array<std::uint8_t, 80> message = SignedMessage(digest);
  if (!Ed25519Verify(*block, message)) return VerifyResult::BadSignature;

  // Cut the block off first, then make the file executable; if the mode cannot be set, put the
  // block back so the content is as it was (the execute bits were already removed).
  if (::ftruncate(fd, payloadSize) != 0) return VerifyResult::IoError;
  if (::fchmod(fd, 0755) != 0) {
    (void)::pwrite(fd, raw.data(), raw.size(), payloadSize);
    return VerifyResult::IoError;
  }
  return VerifyResult::Verified;
}

std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::optional<SignatureBlock> ParseSignatureBlock(std::span<const std::uint8_t> block) {
  if (block.size() != kSignatureBlockSize) return std::nullopt;
  if (!std::equal(kSignatureMagic.begin(), kSignatureMagic.end(), block.begin() + kMagicOffset,
                  [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; }))
    return std::nullopt;
  SignatureBlock result{};
  std::copy_n(block.begin(), result.signature.size(), result.signature.begin());
  std::copy_n(block.begin() + kKeyOffset, result.publicKey.size(), result.publicKey.begin());
  return result;
}

std::array<std::uint8_t, 80> SignedMessage(std::span<const std::uint8_t, 64> payloadSha512) {
  static_assert(kSignatureMagic.size() == 16);
  std::array<std::uint8_t, 80> message{};
  std::transform(kSignatureMagic.begin(), kSignatureMagic.end(), message.begin(),
                 [](char c) { return static_cast<std::uint8_t>(c); });
  std::copy(payloadSha512.begin(), payloadSha512.end(), message.begin() + kSignatureMagic.size());
  return message;
}

std::vector<Ed25519PublicKey> ParsePublicKeysPem(std::string_view pem) {
  std::vector<Ed25519PublicKey> keys;
  BioPtr bio = MemoryBio(pem);
  if (!bio) return keys;
  ERR_clear_error();
  for (;;) {
    const long before = static_cast<long>(BIO_ctrl_pending(bio.get()));
    PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr));
    if (!key) {
      // No further "-----BEGIN" line: the end of the text. Any other error is one unreadable
      // block: skip it and go on as long as the reader moved forward.
      const unsigned long error = ERR_peek_last_error();
      const bool atEnd =
          ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
      ERR_clear_error();
      const long after = static_cast<long>(BIO_ctrl_pending(bio.get()));
      if (atEnd || after <= 0 || after >= before) break;
      continue;
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) continue;
    Ed25519PublicKey raw{};
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length) == 1 && length == raw.size())
      keys.push_back(raw);
    ERR_clear_error();
  }
  ERR_clear_error();
  return keys;
}

std::vector<Ed25519PublicKey> LoadPublicKeysPemFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return ParsePublicKeysPem(text.str());
}

const char* Describe(VerifyResult result) {
  switch (result) {
    case VerifyResult::Verified:
      return "signature verified";
    case VerifyResult::CannotOpen:
      return "the file cannot be opened (missing, a symbolic link, or unreadable)";
    case VerifyResult::NotRegularFile:
      return "not a regular file";
    case VerifyResult::TooShort:
      return "the file is too short to hold a signature";
    case VerifyResult::BadMagic:
      return "the file has no signature block";
    case VerifyResult::UntrustedKey:
      return "the file is signed by a key that is not trusted";
    case VerifyResult::BadSignature:
      return "the signature does not match the file";
    case VerifyResult::IoError:
      return "reading or changing the file failed";
  }
  return "unknown verification result";
}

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

  const VerifyResult result = VerifyOpenFile(fd.get(), info, trusted);
  ERR_clear_error();
  return result;
}

struct Sha512Stream::State {
  MdCtxPtr ctx{EVP_MD_CTX_new()};
};

Sha512Stream::Sha512Stream() : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha512(), nullptr) != 1)
    throw std::runtime_error("SHA-512 is not available");
}

Sha512Stream::~Sha512Stream() = default;

void Sha512Stream::Update(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("SHA-512 failed");
}

std::array<std::uint8_t, 64> Sha512Stream::Final() {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length) != 1 || length != 64)
    throw std::runtime_error("SHA-512 failed");
  return digest;
}

bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   const Ed25519Signature& signature) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool valid =
      pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  return valid;
}

bool SignEd25519(std::string_view privateKeyPem, std::string_view message,
                 Ed25519Signature& signature, std::string& error) {
  BioPtr bio = MemoryBio(privateKeyPem);
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
  ERR_clear_error();
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    error = "the private key is unreadable or not an Ed25519 key";
    return false;
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t length = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size()) {
    ERR_clear_error();
    error = "signing failed";
    return false;
  }
  return true;
}

VerifyResult VerifyHashedUpdate(int fd, std::uint64_t size,
                                const std::array<std::uint8_t, 64>& payloadSha512,
                                std::span<const Ed25519PublicKey> trusted) {
  // ---- Security-critical: the hash was taken of the bytes as they were written into this
  // private file; what is checked here is the block and its signature over that hash. ----
  struct stat info {};
  if (::fstat(fd, &info) != 0) return VerifyResult::IoError;
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return VerifyResult::NotRegularFile;
  if (static_cast<std::uint64_t>(info.st_size) != size) return VerifyResult::IoError;
  if (info.st_size < static_cast<off_t>(kSignatureBlockSize)) return VerifyResult::TooShort;
  const off_t payloadSize = info.st_size - static_cast<off_t>(kSignatureBlockSize);

  std::array<std::uint8_t, kSignatureBlockSize> raw{};
  if (!PreadAll(fd, raw.data(), raw.size(), payloadSize)) return VerifyResult::IoError;
  const std::optional<SignatureBlock> block = ParseSignatureBlock(raw);
  if (!block) return VerifyResult::BadMagic;
  if (std::find(trusted.begin(), trusted.end(), block->publicKey) == trusted.end())
    return VerifyResult::UntrustedKey;
  const std::array<std::uint8_t, 80> message = SignedMessage(payloadSha512);
  const bool valid = Ed25519Verify(*block, message);
  ERR_clear_error();
  if (!valid) return VerifyResult::BadSignature;

  if (::ftruncate(fd, payloadSize) != 0) return VerifyResult::IoError;
  if (::fchmod(fd, 0755) != 0) {
    (void)::pwrite(fd, raw.data(), raw.size(), payloadSize);
    return VerifyResult::IoError;
  }
  return VerifyResult::Verified;
  // ---- End of the security-critical stretch. ----
}

bool AppendSignature(const std::string& path, std::string_view privateKeyPem, std::string& error) {
  BioPtr bio = MemoryBio(privateKeyPem);
  if (!bio) {
    error = "cannot read the private key";
    return false;
  }
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  ERR_clear_error();
  if (!key) {
    error = "the private key is unreadable (a PEM \"PRIVATE KEY\" without a passphrase is needed)";
    return false;
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    error = "the private key is not an Ed25519 key";
    return false;
  }
  Ed25519PublicKey publicKey{};
  std::size_t publicLength = publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &publicLength) != 1 ||
      publicLength != publicKey.size()) {
    ERR_clear_error();
    error = "cannot get the public key of the private key";
    return false;
  }

  UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    error = SystemError(("cannot open " + path).c_str());
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = SystemError(("cannot inspect " + path).c_str());
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = path + " is not a regular file";
    return false;
  }
  std::array<std::uint8_t, 64> digest{};
  if (!HashPrefix(fd.get(), info.st_size, digest)) {
    ERR_clear_error();
    error = "cannot read " + path;
    return false;
  }
  const std::array<std::uint8_t, 80> message = SignedMessage(digest);

  std::array<std::uint8_t, kSignatureBlockSize> block{};
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t signatureLength = 64;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), block.data(), &signatureLength, message.data(), message.size()) !=
          1 ||
      signatureLength != 64) {
    ERR_clear_error();
    error = "signing failed";
    return false;
  }
  std::copy(publicKey.begin(), publicKey.end(), block.begin() + kKeyOffset);
  std::transform(kSignatureMagic.begin(), kSignatureMagic.end(), block.begin() + kMagicOffset,
                 [](char c) { return static_cast<std::uint8_t>(c); });

  if (!WriteAll(fd.get(), block.data(), block.size())) {
    error = SystemError(("cannot write " + path).c_str());
    (void)::ftruncate(fd.get(), info.st_size);  // no half block left behind
    return false;
  }
  return true;
}

}  // namespace platform
