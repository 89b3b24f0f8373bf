#pragma once
// Update signatures: a signed update file is its payload followed by a 112-byte block
//
//   bytes  0..63   Ed25519 signature (RFC 8032) of the 80-byte message
//                  magic (16 bytes) || SHA-512(payload)
//   bytes 64..95   the signer's raw 32-byte public key
//   bytes 96..111  the magic, ASCII "OrvoSigEd25519v1"
//
// Equivalent to: openssl pkeyutl -sign -rawin -inkey KEY -in MESSAGE80 (RFC 8032 pure Ed25519).
//
// Signature.cpp holds the format and the check, KeyEncoding.cpp the keys' text (PEM, DER),
// SignatureOpenSsl.cpp the cryptography (a libgcrypt file, SignatureGcrypt.cpp, stands in its
// place on Windows), SignatureFiles.cpp the work on files, over platform::File.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace platform {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;
using Sha512Digest = std::array<std::uint8_t, 64>;

inline constexpr std::size_t kSignatureBlockSize = 112;
inline constexpr std::string_view kSignatureMagic = "OrvoSigEd25519v1";

struct SignatureBlock {
  Ed25519Signature signature;
  Ed25519PublicKey publicKey;
};

// ---- The format ----

// Reads the block from the last 112 bytes of a file; nullopt when the size or the magic is wrong.
[[nodiscard]] std::optional<SignatureBlock> ParseSignatureBlock(
    std::span<const std::uint8_t> block);

// The 112 bytes of a block, magic included: what ParseSignatureBlock reads.
std::array<std::uint8_t, kSignatureBlockSize> SignatureBlockBytes(const SignatureBlock& block);

// The 80-byte message that is signed: magic || SHA-512(payload).
std::array<std::uint8_t, 80> SignedMessage(std::span<const std::uint8_t, 64> payloadSha512);

// ---- Keys ----

// Every Ed25519 public key ("-----BEGIN PUBLIC KEY-----" PEM) in the text, in order.
// Keys of other types and unreadable blocks are skipped; an empty result trusts nothing.
[[nodiscard]] std::vector<Ed25519PublicKey> ParsePublicKeysPem(std::string_view pem);
// The same for a file; empty when the file cannot be read.
[[nodiscard]] std::vector<Ed25519PublicKey> LoadPublicKeysPemFile(const std::string& path);

// What a private key in PEM ("-----BEGIN PRIVATE KEY-----", without a passphrase) is to a signer.
struct SigningKey {
  enum class Kind {
    Ed25519,     // usable: `publicKey` is its public half
    Unreadable,  // no PEM private key, an encrypted one, or a damaged one
    OtherType,   // a key of another type, named in `type` ("RSA")
  };
  Kind kind = Kind::Unreadable;
  Ed25519PublicKey publicKey{};
  std::string type;
};
[[nodiscard]] SigningKey ReadSigningKey(std::string_view privateKeyPem);

// A new Ed25519 key pair: the private key as unencrypted PEM ("-----BEGIN PRIVATE KEY-----"),
// the public key as PEM ("-----BEGIN PUBLIC KEY-----") and raw.
struct Ed25519KeyPair {
  std::string privatePem;
  std::string publicPem;
  Ed25519PublicKey publicKey{};
};
// nullopt when the key cannot be made.
[[nodiscard]] std::optional<Ed25519KeyPair> GenerateEd25519KeyPair();

// ---- The check ----

enum class VerifyResult {
  Verified,        // signature valid (a check that strips: block cut off, file executable)
  CannotOpen,      // missing, a symbolic link, or unreadable
  NotRegularFile,  // a folder, device, pipe, ...
  TooShort,        // smaller than one block
  BadMagic,        // no signature block
  UntrustedKey,    // signed by a key that is not trusted (or no key is trusted)
  BadSignature,    // the signature does not match the payload
  IoError,         // reading, truncating or changing the mode failed
};

const char* Describe(VerifyResult result);

// The signature check that every reader of an update file makes, and only reads: `block` (a
// file's last 112 bytes) must carry the magic and a key of `trusted`, and that key's signature
// over the message of `payloadSha512` (SHA-512 of all bytes before the block). Verified,
// BadMagic, UntrustedKey or BadSignature.
[[nodiscard]] VerifyResult CheckSignature(std::span<const std::uint8_t> block,
                                          const Sha512Digest& payloadSha512,
                                          std::span<const Ed25519PublicKey> trusted);

// The key of `trusted` whose Ed25519 signature over `message` is `signature`; nullopt for none.
[[nodiscard]] std::optional<Ed25519PublicKey> TrustedSigner(
    std::span<const Ed25519PublicKey> trusted, std::string_view message,
    const Ed25519Signature& signature);

// ---- The cryptography ----

// SHA-512 fed piece by piece (the download hashes its bytes as they are written).
class Sha512Stream {
 public:
  Sha512Stream();
  ~Sha512Stream();
  Sha512Stream(const Sha512Stream&) = delete;
  Sha512Stream& operator=(const Sha512Stream&) = delete;
  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; the stream is finished afterwards.
  Sha512Digest Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Ed25519 (RFC 8032, pure) over any message.
[[nodiscard]] bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                                 const Ed25519Signature& signature);
// Signs with an Ed25519 private key in PEM; a failure when the key is unusable.
Result<Ed25519Signature> SignEd25519(std::string_view privateKeyPem, std::string_view message);

// ---- Files ----

// Verifies a downloaded update in place. The file is opened once (no symbolic link followed,
// regular files only), the key must be one of `trusted`, the payload is hashed as a stream.
// On success the block is cut off and the file made executable (0755 on POSIX; Windows has no
// execute bit); on any failure the file keeps no execute bit and its content is left as it was.
[[nodiscard]] VerifyResult VerifyAndStripSignature(const std::string& path,
                                                   std::span<const Ed25519PublicKey> trusted);

class File;

// The check of an update that was hashed while it was written (`payloadSha512`: SHA-512 of all
// but its last 112 bytes) into the open, private file `file` of `size` bytes (the check sees that
// very file rather than whatever its name leads to by then): the block must be
// the file's last 112 bytes, signed by a trusted key over that hash. On success the block is cut
// off and the file made executable (0755 on POSIX); on failure it is left as it is (0600).
[[nodiscard]] VerifyResult VerifyHashedUpdate(File& file, std::uint64_t size,
                                              const Sha512Digest& payloadSha512,
                                              std::span<const Ed25519PublicKey> trusted);

// A signed file as read for a check, without changing it.
struct SignedFile {
  std::uint64_t size = 0;  // signature block included
  // Both set when the file holds at least one block: its last 112 bytes, and SHA-512 of all
  // bytes before them (the hash that a block there signs).
  std::optional<std::array<std::uint8_t, kSignatureBlockSize>> lastBlock;
  std::optional<Sha512Digest> payloadSha512;
};

// Reads the regular file at `path` (a symbolic link is followed, as a web server would) in one
// pass. A failure says why ("cannot read PATH: reason", "PATH is not a regular file").
Result<SignedFile> ReadSignedFile(const std::string& path);

// Signing, for the publisher tool and the tests: appends the block to the file at `path`.
// `privateKeyPem` is an Ed25519 private key in PEM ("-----BEGIN PRIVATE KEY-----").
// A failure when the key is unreadable or the file cannot be written.
Result<void> AppendSignature(const std::string& path, std::string_view privateKeyPem);

}  // namespace platform
