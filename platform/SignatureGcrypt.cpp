// The cryptography of update signatures on libgcrypt: SHA-512, Ed25519 and the PEM keys. It takes
// the place of SignatureOpenSsl.cpp where OpenSSL is not at hand (Windows, whose own CNG has no
// Ed25519), with the same answers for the same keys and signatures.
// libgcrypt reads no PEM: the keys' text and the DER inside it are KeyEncoding.cpp's.

#include "platform/Signature.h"

#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <type_traits>

#include "platform/KeyEncoding.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

using keys::Ed25519Seed;

// ---- libgcrypt ----

// libgcrypt's notes (its Windows entropy gatherer writes some) stay out of the program's output;
// only its errors reach stderr.
void ErrorsOnly(void* /*opaque*/, int level, const char* format, va_list args) {
  if (level >= GCRY_LOG_ERROR) std::vfprintf(stderr, format, args);
}

// libgcrypt must be set up once before any other call; whichever thread comes first does it.
bool GcryptReady() {
  static const bool ready = [] {
    gcry_set_log_handler(ErrorsOnly, nullptr);
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
      // No secure-memory pool: it would have to be sized before the first key and cannot lock
      // pages on every system. Keys live in ordinary memory briefly, as with OpenSSL.
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
  return ready;
}

struct SexpRelease {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
struct MpiRelease {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
struct CtxRelease {
  void operator()(gcry_ctx_t ctx) const { gcry_ctx_release(ctx); }
};
using SexpPtr = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpRelease>;
using MpiPtr = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiRelease>;
using CtxPtr = std::unique_ptr<std::remove_pointer_t<gcry_ctx_t>, CtxRelease>;

// gcry_sexp_build's "%b" takes an int length.
bool FitsInt(std::size_t size) {
  return size <= static_cast<std::size_t>(INT_MAX);
}
int IntSize(std::size_t size) {
  return static_cast<int>(size);
}

// The bytes of an opaque MPI (what libgcrypt hands out for EdDSA's points and scalars).
std::span<const std::uint8_t> OpaqueBytes(gcry_mpi_t mpi) {
  unsigned int bits = 0;
  const void* data = mpi ? gcry_mpi_get_opaque(mpi, &bits) : nullptr;
  if (data == nullptr || bits % 8 != 0) return {};
  return {static_cast<const std::uint8_t*>(data), bits / 8};
}

SexpPtr PrivateKeySexp(const Ed25519Seed& seed) {
  gcry_sexp_t key = nullptr;
  if (gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                      IntSize(seed.bytes.size()), seed.bytes.data()) != 0)
    return nullptr;
  return SexpPtr(key);
}

// The public half of a seed, as RFC 8032 encodes it.
std::optional<Ed25519PublicKey> PublicKeyOf(const Ed25519Seed& seed) {
  if (!GcryptReady()) return std::nullopt;
  const SexpPtr key = PrivateKeySexp(seed);
  gcry_ctx_t rawCtx = nullptr;
  if (!key || gcry_mpi_ec_new(&rawCtx, key.get(), nullptr) != 0) return std::nullopt;
  const CtxPtr ctx(rawCtx);
  const MpiPtr q(gcry_mpi_ec_get_mpi("q@eddsa", ctx.get(), 1));
  std::span<const std::uint8_t> bytes = OpaqueBytes(q.get());
  // libgcrypt may mark the point as compressed with a leading 0x40.
  if (bytes.size() == 33 && bytes[0] == 0x40) bytes = bytes.subspan(1);
  if (bytes.size() != 32) return std::nullopt;
  Ed25519PublicKey result{};
  std::copy(bytes.begin(), bytes.end(), result.begin());
  return result;
}

// Ed25519 (RFC 8032, pure) with the seed; false when libgcrypt fails.
bool SignWithSeed(const Ed25519Seed& seed, std::string_view message, Ed25519Signature& signature) {
  if (!GcryptReady() || !FitsInt(message.size())) return false;
  const SexpPtr key = PrivateKeySexp(seed);
  gcry_sexp_t data = nullptr;
  if (!key || gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                              IntSize(message.size()), message.data()) != 0)
    return false;
  const SexpPtr ownedData(data);
  gcry_sexp_t rawResult = nullptr;
  if (gcry_pk_sign(&rawResult, data, key.get()) != 0) return false;
  const SexpPtr result(rawResult);
  gcry_mpi_t rawR = nullptr;
  gcry_mpi_t rawS = nullptr;
  // "/": the values as the bytes RFC 8032 encodes, not as numbers.
  if (gcry_sexp_extract_param(result.get(), "eddsa", "/r/s", &rawR, &rawS, nullptr) != 0)
    return false;
  const MpiPtr r(rawR);
  const MpiPtr s(rawS);
  const std::span<const std::uint8_t> rBytes = OpaqueBytes(r.get());
  const std::span<const std::uint8_t> sBytes = OpaqueBytes(s.get());
  if (rBytes.size() != 32 || sBytes.size() != 32) return false;
  std::copy(rBytes.begin(), rBytes.end(), signature.begin());
  std::copy(sBytes.begin(), sBytes.end(), signature.begin() + 32);
  return true;
}

// RFC 8032 demands S < L, the group order (OpenSSL checks it too): a signature whose S was
// pushed past L by adding L is refused, not reduced.
bool ScalarBelowGroupOrder(std::span<const std::uint8_t, 32> littleEndian) {
  static constexpr std::array<std::uint8_t, 32> kGroupOrder = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
      0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  for (std::size_t i = littleEndian.size(); i-- > 0;) {
    if (littleEndian[i] != kGroupOrder[i]) return littleEndian[i] < kGroupOrder[i];
  }
  return false;  // equal to L
}

// The first private key of the PEM text, with an Ed25519 key's public half derived from its seed;
// a public key stored beside the seed that is not the seed's own makes the key unreadable.
SigningKey ReadPrivateKey(std::string_view pem, Ed25519Seed& seed) {
  const keys::PrivateKeyPem read = keys::ReadPrivateKeyPem(pem, seed);
  SigningKey key;
  if (read.kind == SigningKey::Kind::OtherType) {
    key.kind = read.kind;
    key.type = read.type;
  } else if (read.kind == SigningKey::Kind::Ed25519) {
    const std::optional<Ed25519PublicKey> derived = PublicKeyOf(seed);
    if (!derived || (read.storedPublicKey && *read.storedPublicKey != *derived)) return key;
    key.kind = read.kind;
    key.publicKey = *derived;
  }
  return key;
}

}  // namespace

SigningKey ReadSigningKey(std::string_view privateKeyPem) {
  Ed25519Seed seed;
  return ReadPrivateKey(privateKeyPem, seed);
}

std::optional<Ed25519KeyPair> GenerateEd25519KeyPair() {
  if (!GcryptReady()) return std::nullopt;
  Ed25519Seed seed;
  // A signing key lives long: libgcrypt's strongest level of randomness.
  gcry_randomize(seed.bytes.data(), seed.bytes.size(), GCRY_VERY_STRONG_RANDOM);
  const std::optional<Ed25519PublicKey> publicKey = PublicKeyOf(seed);
  if (!publicKey) return std::nullopt;

  Ed25519KeyPair pair;
  pair.privatePem = keys::Ed25519PrivateKeyPem(seed);
  pair.publicPem = keys::Ed25519PublicKeyPem(*publicKey);
  pair.publicKey = *publicKey;
  return pair;
}

struct Sha512Stream::State {
  gcry_md_hd_t md = nullptr;
  ~State() { gcry_md_close(md); }
};

Sha512Stream::Sha512Stream() : state_(std::make_unique<State>()) {
  if (!GcryptReady() || gcry_md_open(&state_->md, GCRY_MD_SHA512, 0) != 0)
    throw std::runtime_error("SHA-512 is not available");
}

Sha512Stream::~Sha512Stream() = default;

void Sha512Stream::Update(std::span<const std::uint8_t> bytes) {
  gcry_md_write(state_->md, bytes.data(), bytes.size());
}

Sha512Digest Sha512Stream::Final() {
  const unsigned char* result = gcry_md_read(state_->md, GCRY_MD_SHA512);
  if (result == nullptr) throw std::runtime_error("SHA-512 failed");
  Sha512Digest digest{};
  std::copy_n(result, digest.size(), digest.begin());
  return digest;
}

bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   const Ed25519Signature& signature) {
  if (!GcryptReady() || !FitsInt(message.size())) return false;
  const std::span<const std::uint8_t, 32> r(signature.data(), 32);
  const std::span<const std::uint8_t, 32> s(signature.data() + 32, 32);
  if (!ScalarBelowGroupOrder(s)) return false;
  gcry_sexp_t publicKey = nullptr;
  gcry_sexp_t data = nullptr;
  gcry_sexp_t signatureValue = nullptr;
  // Ed25519 is "pure" (RFC 8032): the whole message goes in, libgcrypt hashes it with SHA-512.
  const bool built =
      gcry_sexp_build(&publicKey, nullptr,
                      "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      IntSize(key.size()), key.data()) == 0 &&
      gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      IntSize(message.size()), message.data()) == 0 &&
      gcry_sexp_build(&signatureValue, nullptr, "(sig-val (eddsa (r %b) (s %b)))",
                      IntSize(r.size()), r.data(), IntSize(s.size()), s.data()) == 0;
  const SexpPtr ownedKey(publicKey);
  const SexpPtr ownedData(data);
  const SexpPtr ownedSignature(signatureValue);
  return built && gcry_pk_verify(signatureValue, data, publicKey) == 0;
}

Result<Ed25519Signature> SignEd25519(std::string_view privateKeyPem, std::string_view message) {
  Ed25519Seed seed;
  if (ReadPrivateKey(privateKeyPem, seed).kind != SigningKey::Kind::Ed25519)
    return Failure{"the private key is unreadable or not an Ed25519 key"};
  Ed25519Signature signature{};
  if (!SignWithSeed(seed, message, signature)) return Failure{"signing failed"};
  return signature;
}

}  // namespace platform
