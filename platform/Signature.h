#pragma once
// Update signatures: a signed update file is its payload followed by a 112-byte block
//
//   bytes  0..63   Ed25519 signature (RFC 8032) of the 80-byte message
//                  magic (16 bytes) || SHA-512(payload)
//   bytes 64..95   the signer's raw 32-byte public key
//   bytes 96..111  the magic, ASCII "OrvoSigEd25519v1"
//
// Equivalent to: openssl pkeyutl -sign -rawin -inkey KEY -in MESSAGE80 (RFC 8032 pure Ed25519).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

inline constexpr std::size_t kSignatureBlockSize = 112;
inline constexpr std::string_view kSignatureMagic = "OrvoSigEd25519v1";

struct SignatureBlock {
  Ed25519Signature signature;
  Ed25519PublicKey publicKey;
};

// Reads the block from the last 112 bytes of a file; nullopt when the size or the magic is wrong.
std::optional<SignatureBlock> ParseSignatureBlock(std::span<const std::uint8_t> block);

// The 80-byte message that is signed: magic || SHA-512(payload).
std::array<std::uint8_t, 80> SignedMessage(std::span<const std::uint8_t, 64> payloadSha512);

// Every Ed25519 public key ("-----BEGIN PUBLIC KEY-----" PEM) in the text, in order.
// Keys of other types and unreadable blocks are skipped; an empty result trusts nothing.
std::vector<Ed25519PublicKey> ParsePublicKeysPem(std::string_view pem);
// The same for a file; empty when the file cannot be read.
std::vector<Ed25519PublicKey> LoadPublicKeysPemFile(const std::string& path);

enum class VerifyResult {
  Verified,        // signature valid, block stripped, file now executable
  CannotOpen,      // missing, a symbolic link, or unreadable
  NotRegularFile,  // a folder, device, pipe, ...
  TooShort,        // smaller than one block
  BadMagic,        // no signature block
  UntrustedKey,    // signed by a key that is not trusted (or no key is trusted)
  BadSignature,    // the signature does not match the payload
  IoError,         // reading, truncating or changing the mode failed
};

const char* Describe(VerifyResult result);

// Verifies a downloaded update in place. The file is opened once (no symbolic link followed,
// regular files only), the key must be one of `trusted`, the payload is hashed as a stream.
// On success the block is cut off and the file made executable (0755); on any failure the file
// keeps no execute bit and its content is left as it was.
VerifyResult VerifyAndStripSignature(const std::string& path,
                                     std::span<const Ed25519PublicKey> trusted);

// SHA-512 fed piece by piece (the download hashes its bytes as they are written).
class Sha512Stream {
 public:
  Sha512Stream();
  ~Sha512Stream();
  Sha512Stream(const Sha512Stream&) = delete;
  Sha512Stream& operator=(const Sha512Stream&) = delete;
  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; the stream is finished afterwards.
  std::array<std::uint8_t, 64> Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Ed25519 (RFC 8032, pure) over any message.
[[nodiscard]] bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                                 const Ed25519Signature& signature);
// Signs with an Ed25519 private key in PEM; false with `error` set when the key is unusable.
[[nodiscard]] bool SignEd25519(std::string_view privateKeyPem, std::string_view message,
                               Ed25519Signature& signature, std::string& error);

// The check of an update that was hashed while it was written (`payloadSha512`: SHA-512 of all
// but its last 112 bytes) into the open, private file `fd` of `size` bytes: the block must be
// the file's last 112 bytes, signed by a trusted key over that hash. On success the block is cut
// off and the file made executable (0755); on failure it is left as it is (mode 0600).
[[nodiscard]] VerifyResult VerifyHashedUpdate(int fd, std::uint64_t size,
                                              const std::array<std::uint8_t, 64>& payloadSha512,
                                              std::span<const Ed25519PublicKey> trusted);

// Signing, for the publisher tool and the tests: appends the block to the file at `path`.
// `privateKeyPem` is an Ed25519 private key in PEM ("-----BEGIN PRIVATE KEY-----").
// Returns false with `error` set when the key is unreadable or the file cannot be written.
bool AppendSignature(const std::string& path, std::string_view privateKeyPem, std::string& error);

}  // namespace platform
