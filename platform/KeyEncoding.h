#pragma once
// Ed25519 keys as text: base64, PEM blocks, and the DER inside them, SubjectPublicKeyInfo
// (RFC 8410) for public keys and PKCS#8 (RFC 5208, RFC 5958) for private ones, written as
// OpenSSL writes them and read strictly. Portable and free of any cryptography library: the
// library that lacks a PEM reader (SignatureGcrypt.cpp) reads keys with it, and the trusted keys
// of every system are read by it (ParsePublicKeysPem in Signature.h).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Signature.h"

namespace platform::keys {

// Overwrites bytes that held a secret, in a way the compiler keeps.
void Wipe(std::span<std::uint8_t> bytes);

// The 32-byte private key of RFC 8032, wiped when it goes.
struct Ed25519Seed {
  std::array<std::uint8_t, 32> bytes{};
  Ed25519Seed() = default;
  ~Ed25519Seed() { Wipe(bytes); }
  Ed25519Seed(const Ed25519Seed&) = delete;
  Ed25519Seed& operator=(const Ed25519Seed&) = delete;
};

// Base64 (RFC 4648, with padding) with line breaks and blanks anywhere. Nullopt for any other
// character, a part that is not whole groups of four, "=" anywhere but at the very end, or
// padding bits that are not zero: a PEM writer produces none of these, so every text that is
// read is the one EncodeBase64 writes for its bytes, give or take blanks.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);
[[nodiscard]] std::string EncodeBase64(std::span<const std::uint8_t> bytes);

// The PEM texts of a key pair as OpenSSL writes them ("-----BEGIN PUBLIC KEY-----",
// "-----BEGIN PRIVATE KEY-----", base64 in lines of 64 characters).
[[nodiscard]] std::string Ed25519PublicKeyPem(const Ed25519PublicKey& key);
[[nodiscard]] std::string Ed25519PrivateKeyPem(const Ed25519Seed& seed);

// What the first private key of a PEM text is, as OpenSSL's reader takes it: the first block
// whose label names a private key decides. An encrypted one is unreadable (nothing asks for a
// passphrase); a traditional "RSA PRIVATE KEY" or "EC PRIVATE KEY" is of another type.
struct PrivateKeyPem {
  SigningKey::Kind kind = SigningKey::Kind::Unreadable;
  std::string type;  // OtherType: OpenSSL's name of it ("RSA")
  // Ed25519: the public key stored beside the seed (RFC 5958), which must be the seed's own.
  std::optional<Ed25519PublicKey> storedPublicKey;
};
// For an Ed25519 key `seed` takes its seed; otherwise it is left as it was.
[[nodiscard]] PrivateKeyPem ReadPrivateKeyPem(std::string_view pem, Ed25519Seed& seed);

}  // namespace platform::keys
