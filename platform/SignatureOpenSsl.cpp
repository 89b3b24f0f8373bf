// The cryptography of update signatures on OpenSSL 3: SHA-512, Ed25519 and the private keys. The
// only file that calls OpenSSL for them; another library's file can take its place. Trusted
// public keys are read by KeyEncoding.cpp, the same reader on every system.
// Every function leaves OpenSSL's error queue empty, so no stale error misleads a later call.

#include "platform/OpenSsl.h"
#include "platform/Signature.h"

#include <climits>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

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

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The private key in the PEM text, of any type; null when there is none that can be read.
PkeyPtr ReadPrivateKey(std::string_view pem) {
  BioPtr bio = MemoryBio(pem);
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
  ERR_clear_error();
  return key;
}

bool RawPublicKey(EVP_PKEY* key, Ed25519PublicKey& raw) {
  std::size_t length = raw.size();
  const bool read =
      EVP_PKEY_get_raw_public_key(key, raw.data(), &length) == 1 && length == raw.size();
  ERR_clear_error();
  return read;
}

}  // namespace

SigningKey ReadSigningKey(std::string_view privateKeyPem) {
  SigningKey result;
  const PkeyPtr key = ReadPrivateKey(privateKeyPem);
  if (!key) return result;
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    result.kind = SigningKey::Kind::OtherType;
    result.type = type ? type : "unknown";
    return result;
  }
  if (RawPublicKey(key.get(), result.publicKey)) result.kind = SigningKey::Kind::Ed25519;
  return result;
}

std::optional<Ed25519KeyPair> GenerateEd25519KeyPair() {
  const PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  const BioPtr privatePem(BIO_new(BIO_s_mem()));
  const BioPtr publicPem(BIO_new(BIO_s_mem()));
  Ed25519KeyPair pair;
  const bool made = key && privatePem && publicPem &&
                    PEM_write_bio_PrivateKey(privatePem.get(), key.get(), nullptr, nullptr, 0,
                                             nullptr, nullptr) == 1 &&
                    PEM_write_bio_PUBKEY(publicPem.get(), key.get()) == 1 &&
                    RawPublicKey(key.get(), pair.publicKey);
  ERR_clear_error();
  if (!made) return std::nullopt;
  pair.privatePem = BioText(privatePem.get());
  pair.publicPem = BioText(publicPem.get());
  return pair;
}

struct Sha512Stream::State {
  MdCtxPtr ctx{EVP_MD_CTX_new()};
};

Sha512Stream::Sha512Stream() : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha512(), nullptr) != 1) {
    ERR_clear_error();
    throw std::runtime_error("SHA-512 is not available");
  }
}

Sha512Stream::~Sha512Stream() = default;

void Sha512Stream::Update(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("SHA-512 failed");
  }
}

Sha512Digest Sha512Stream::Final() {
  Sha512Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length) != 1 || length != 64) {
    ERR_clear_error();
    throw std::runtime_error("SHA-512 failed");
  }
  return digest;
}

bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   const Ed25519Signature& signature) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // Ed25519 is "pure": no digest is named, the whole message goes to one EVP_DigestVerify call.
  const bool valid =
      pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  return valid;
}

Result<Ed25519Signature> SignEd25519(std::string_view privateKeyPem, std::string_view message) {
  const PkeyPtr key = ReadPrivateKey(privateKeyPem);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
    return Failure{"the private key is unreadable or not an Ed25519 key"};
  Ed25519Signature signature{};
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t length = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size()) {
    ERR_clear_error();
    return Failure{"signing failed"};
  }
  return signature;
}

}  // namespace platform
