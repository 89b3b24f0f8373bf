#pragma once
// Keys made at test time for one test run and never kept beyond it: the publisher keys that
// updates and release pages are signed with, and keys of other kinds that must be refused.

#include <string>

#include "platform/Signature.h"

namespace testsupport {

enum class KeyType {
  kEd25519,  // what publishers sign with
  kRsa2048,
  kEcP256,
};

struct TestKey {
  std::string privatePem;                  // PKCS #8 ("PRIVATE KEY", or "ENCRYPTED PRIVATE KEY")
  std::string publicPem;                   // SubjectPublicKeyInfo ("PUBLIC KEY")
  platform::Ed25519PublicKey publicKey{};  // the raw key of an Ed25519 pair; zeros otherwise

  // A fresh key pair of `type`; with a passphrase, the private key is encrypted with it
  // (AES-256-CBC), as `openssl genpkey -aes-256-cbc` writes it. Throws std::runtime_error when
  // OpenSSL fails. The Windows build makes Ed25519 keys without a passphrase only (with the
  // platform's signer), and throws for any other.
  static TestKey Generate(KeyType type = KeyType::kEd25519, const std::string& passphrase = "");
};

}  // namespace testsupport
