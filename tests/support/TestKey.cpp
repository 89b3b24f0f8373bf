/*
 * Makes key pairs for tests through one of two implementations chosen at build time. The Windows
 * one takes Ed25519 keys from the platform's generator, while the other has OpenSSL make the key
 * and write both halves as PEM. Either way the raw publicKey is filled in for Ed25519, and a
 * failure throws std::runtime_error.
 */
#include "tests/support/TestKey.h"

#include <stdexcept>

#ifdef _WIN32

namespace testsupport {

// Windows has no OpenSSL: the platform's own signer (libgcrypt there) makes the publisher keys,
// the only kind the Windows build's tests sign with.
TestKey TestKey::Generate(KeyType type, const std::string& passphrase) {
  if (type != KeyType::kEd25519 || !passphrase.empty())
    throw std::runtime_error("the Windows build's test keys are Ed25519 without a passphrase");
  const auto pair = platform::GenerateEd25519KeyPair();
  if (!pair) throw std::runtime_error("cannot make a test key");
  return {pair->privatePem, pair->publicPem, pair->publicKey};
}

}  // namespace testsupport

#else

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace testsupport {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Null when OpenSSL fails or the type matches no case; Generate checks for it.
Key NewKey(KeyType type) {
  switch (type) {
    case KeyType::kEd25519:
      return {EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free};
    case KeyType::kRsa2048:
      // The function is variadic and reads the RSA size as a size_t, so a plain int here would be
      // undefined behaviour.
      return {EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}), EVP_PKEY_free};
    case KeyType::kEcP256:
      return {EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free};
  }
  return {nullptr, EVP_PKEY_free};
}

// What `write` puts in a memory BIO, as text.
template <typename Write>
std::string Pem(const Write& write) {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || write(bio.get()) != 1) throw std::runtime_error("cannot write a test key as PEM");
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied out before bio frees it.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestKey TestKey::Generate(KeyType type, const std::string& passphrase) {
  const Key key = NewKey(type);
  if (!key) throw std::runtime_error("cannot make a test key");
  TestKey result;
  result.privatePem = Pem([&](BIO* bio) {
    // A null cipher writes the key unencrypted; with a passphrase it becomes PKCS#8 encrypted with
    // AES-256-CBC.
    if (passphrase.empty())
      return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return PEM_write_bio_PKCS8PrivateKey(bio, key.get(), EVP_aes_256_cbc(), passphrase.data(),
                                         static_cast<int>(passphrase.size()), nullptr, nullptr);
  });
  result.publicPem = Pem([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });
  if (type == KeyType::kEd25519) {
    // length goes in as the room available and comes back as the bytes written; a key that does
    // not fill publicKey exactly is refused.
    std::size_t length = result.publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), result.publicKey.data(), &length) != 1 ||
        length != result.publicKey.size())
      throw std::runtime_error("cannot read the test key's public half");
  }
  return result;
}

}  // namespace testsupport

#endif
