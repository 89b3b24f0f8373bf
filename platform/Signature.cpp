// Update signatures: the block's format and the check, Ed25519 over magic || SHA-512(payload).
// See Signature.h and the "The update signature" section of the design.

#include "platform/Signature.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

constexpr std::size_t kMagicOffset = 96;
constexpr std::size_t kKeyOffset = 64;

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

std::array<std::uint8_t, kSignatureBlockSize> SignatureBlockBytes(const SignatureBlock& block) {
  std::array<std::uint8_t, kSignatureBlockSize> bytes{};
  std::copy(block.signature.begin(), block.signature.end(), bytes.begin());
  std::copy(block.publicKey.begin(), block.publicKey.end(), bytes.begin() + kKeyOffset);
  std::transform(kSignatureMagic.begin(), kSignatureMagic.end(), bytes.begin() + kMagicOffset,
                 [](char c) { return static_cast<std::uint8_t>(c); });
  return bytes;
}

std::array<std::uint8_t, 80> SignedMessage(std::span<const std::uint8_t, 64> payloadSha512) {
  static_assert(kSignatureMagic.size() == 16);
  std::array<std::uint8_t, 80> message{};
  std::transform(kSignatureMagic.begin(), kSignatureMagic.end(), message.begin(),
                 [](char c) { return static_cast<std::uint8_t>(c); });
  std::copy(payloadSha512.begin(), payloadSha512.end(), message.begin() + kSignatureMagic.size());
  return message;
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

VerifyResult CheckSignature(std::span<const std::uint8_t> block, const Sha512Digest& payloadSha512,
                            std::span<const Ed25519PublicKey> trusted) {
  // ---- Security-critical: this decides whether an update's bytes are the publisher's. ----
  const std::optional<SignatureBlock> parsed = ParseSignatureBlock(block);
  if (!parsed) return VerifyResult::BadMagic;
  // Fail closed: an empty trusted list trusts nothing.
  if (std::find(trusted.begin(), trusted.end(), parsed->publicKey) == trusted.end())
    return VerifyResult::UntrustedKey;
  const std::array<std::uint8_t, 80> message = SignedMessage(payloadSha512);
  const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
  if (!VerifyEd25519(parsed->publicKey, text, parsed->signature)) return VerifyResult::BadSignature;
  return VerifyResult::Verified;
  // ---- End of the security-critical stretch. ----
}

std::optional<Ed25519PublicKey> TrustedSigner(std::span<const Ed25519PublicKey> trusted,
                                              std::string_view message,
                                              const Ed25519Signature& signature) {
  for (const Ed25519PublicKey& key : trusted) {
    if (VerifyEd25519(key, message, signature)) return key;
  }
  return std::nullopt;
}

}  // namespace platform
