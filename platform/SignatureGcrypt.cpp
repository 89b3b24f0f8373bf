// The cryptography of update signatures on libgcrypt: SHA-512, Ed25519 and the PEM keys. It takes
// the place of SignatureOpenSsl.cpp where OpenSSL is not at hand (Windows, whose own CNG has no
// Ed25519), with the same answers for the same keys and signatures.
// libgcrypt reads no PEM: the PEM text and the DER inside it are read here, strictly, as text
// that may come from anyone.

#include "platform/Signature.h"

#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <type_traits>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace {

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

// ---- Secrets ----

void Wipe(std::span<std::uint8_t> bytes) {
  volatile std::uint8_t* p = bytes.data();  // volatile: the stores are not optimised away
  for (std::size_t i = 0; i < bytes.size(); ++i)
    p[i] = 0;
}

// The 32-byte private key of RFC 8032, wiped when it goes.
struct Ed25519Seed {
  std::array<std::uint8_t, 32> bytes{};
  Ed25519Seed() = default;
  ~Ed25519Seed() { Wipe(bytes); }
  Ed25519Seed(const Ed25519Seed&) = delete;
  Ed25519Seed& operator=(const Ed25519Seed&) = delete;
};

// Bytes that held a private key, wiped when they go.
struct SecretBytes {
  std::vector<std::uint8_t> bytes;
  ~SecretBytes() { Wipe(bytes); }
};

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

// ---- Base64 and PEM ----

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Base64 with line breaks and blanks anywhere. Nullopt for any other character, a part that is
// not whole groups of four, "=" anywhere but at the very end, or padding bits that are not zero:
// a PEM writer produces none of these.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int filled = 0;
  int padding = 0;
  bool ended = false;  // a padded group has been read: nothing but blanks may follow
  for (const char c : text) {
    if (IsBlank(c)) continue;
    if (ended) return std::nullopt;
    if (c == '=') {
      if (filled < 2) return std::nullopt;  // at most two "=", after at least two letters
      ++padding;
      group <<= 6;
    } else {
      const int value = Base64Value(c);
      if (value < 0 || padding > 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    if (++filled < 4) continue;
    const std::array<std::uint8_t, 3> three = {static_cast<std::uint8_t>(group >> 16),
                                               static_cast<std::uint8_t>(group >> 8),
                                               static_cast<std::uint8_t>(group)};
    const auto kept = static_cast<std::size_t>(3 - padding);
    if (padding > 0) {
      if (!std::all_of(three.begin() + static_cast<std::ptrdiff_t>(kept), three.end(),
                       [](std::uint8_t b) { return b == 0; }))
        return std::nullopt;
      ended = true;
    }
    bytes.insert(bytes.end(), three.begin(), three.begin() + static_cast<std::ptrdiff_t>(kept));
    group = 0;
    filled = 0;
  }
  if (filled != 0) return std::nullopt;
  return bytes;
}

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k)
      text += k <= n ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
  }
  return text;
}

// A PEM block as OpenSSL writes it: base64 in lines of 64 characters.
std::string PemText(std::string_view label, std::span<const std::uint8_t> der) {
  const std::string base64 = EncodeBase64(der);
  std::string text = "-----BEGIN " + std::string(label) + "-----\n";
  for (std::size_t i = 0; i < base64.size(); i += 64)
    text += base64.substr(i, 64) + "\n";
  text += "-----END " + std::string(label) + "-----\n";
  return text;
}

struct PemBlock {
  std::string_view label;
  std::string_view body;  // between the BEGIN and END lines
  bool whole = false;     // false: no END line, or one that names another label
};

// The label of a "-----BEGIN X-----" or "-----END X-----" line (`marker` "BEGIN" or "END").
std::optional<std::string_view> MarkerLabel(std::string_view line, std::string_view marker) {
  const std::string prefix = "-----" + std::string(marker) + " ";
  constexpr std::string_view kSuffix = "-----";
  if (line.size() < prefix.size() + kSuffix.size() + 1 || line.substr(0, prefix.size()) != prefix ||
      line.substr(line.size() - kSuffix.size()) != kSuffix)
    return std::nullopt;
  return line.substr(prefix.size(), line.size() - prefix.size() - kSuffix.size());
}

// Every PEM block of the text, in order. Marker lines count only at a line's start; blanks and
// a carriage return may end them. Text outside the blocks is ignored.
std::vector<PemBlock> PemBlocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::optional<PemBlock> open;
  std::size_t bodyStart = 0;
  for (std::size_t lineStart = 0; lineStart < text.size();) {
    const std::size_t newline = text.find('\n', lineStart);
    const std::size_t lineEnd = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    while (!line.empty() && IsBlank(line.back()))
      line.remove_suffix(1);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;

    if (const auto begin = MarkerLabel(line, "BEGIN")) {
      if (open) blocks.push_back(*open);  // a second BEGIN: the first block never ended
      open = PemBlock{*begin, {}, false};
      bodyStart = next;
    } else if (const auto end = MarkerLabel(line, "END"); end && open) {
      open->body = text.substr(bodyStart, lineStart - bodyStart);
      open->whole = *end == open->label;
      blocks.push_back(*open);
      open.reset();
    }
    lineStart = next;
  }
  if (open) blocks.push_back(*open);
  return blocks;
}

// ---- DER ----

// Reads DER elements one after another; every length is checked against what is left.
class DerReader {
 public:
  explicit DerReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
  bool AtEnd() const { return rest_.empty(); }

  // The content of the next element when its tag is `tag`; otherwise nullopt, and the reader
  // stays where it was.
  std::optional<std::span<const std::uint8_t>> Take(std::uint8_t tag) {
    if (rest_.size() < 2 || rest_[0] != tag) return std::nullopt;
    std::size_t length = rest_[1];
    std::size_t header = 2;
    if (length >= 0x80) {
      // The long form, in DER's shortest way: 1 to 4 length bytes, no leading zero, and only
      // for lengths that the short form cannot hold.
      const std::size_t count = length & 0x7f;
      if (count == 0 || count > 4 || rest_.size() < 2 + count || rest_[2] == 0) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < count; ++i)
        length = (length << 8) | rest_[2 + i];
      if (length < 0x80) return std::nullopt;
      header += count;
    }
    if (length > rest_.size() - header) return std::nullopt;
    const std::span<const std::uint8_t> content = rest_.subspan(header, length);
    rest_ = rest_.subspan(header + length);
    return content;
  }

 private:
  std::span<const std::uint8_t> rest_;
};

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kObjectId = 0x06;
constexpr std::uint8_t kAttributes = 0xa0;        // PKCS#8 [0] attributes
constexpr std::uint8_t kPublicKeyInPkcs8 = 0x81;  // RFC 5958 [1] public key (a bit string)

// id-Ed25519, 1.3.101.112 (RFC 8410), and the whole DER of its keys as OpenSSL writes them:
// SubjectPublicKeyInfo = prefix || public key; PKCS#8 PrivateKeyInfo = prefix || seed.
constexpr std::array<std::uint8_t, 3> kEd25519Oid = {0x2b, 0x65, 0x70};
constexpr std::array<std::uint8_t, 12> kSpkiPrefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                      0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr std::array<std::uint8_t, 16> kPkcs8Prefix = {
    0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The type names OpenSSL gives the private keys it reads, by their algorithm's object id.
struct NamedOid {
  std::array<std::uint8_t, 9> der;
  std::size_t size;
  const char* name;
};
constexpr std::array<NamedOid, 7> kOtherKeyTypes = {{
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01}, 9, "RSA"},
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a}, 9, "RSA-PSS"},
    {{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01}, 7, "EC"},
    {{0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01}, 7, "DSA"},
    {{0x2b, 0x65, 0x71}, 3, "ED448"},
    {{0x2b, 0x65, 0x6e}, 3, "X25519"},
    {{0x2b, 0x65, 0x6f}, 3, "X448"},
}};

const char* OtherKeyType(std::span<const std::uint8_t> oid) {
  for (const NamedOid& known : kOtherKeyTypes) {
    if (SameBytes(oid, std::span(known.der).first(known.size))) return known.name;
  }
  return nullptr;
}

// What a PKCS#8 PrivateKeyInfo (RFC 5208, or RFC 5958's version 1 with the public key) holds.
// For another key type only the outer structure and the algorithm are looked at.
SigningKey ReadPkcs8(std::span<const std::uint8_t> der, Ed25519Seed& seed) {
  SigningKey unreadable;
  DerReader outer(der);
  const auto info = outer.Take(kSequence);
  if (!info || !outer.AtEnd()) return unreadable;
  DerReader fields(*info);
  const auto version = fields.Take(kInteger);
  const auto algorithm = fields.Take(kSequence);
  const auto privateKey = fields.Take(kOctetString);
  if (!version || version->size() != 1 || (*version)[0] > 1 || !algorithm || !privateKey)
    return unreadable;
  (void)fields.Take(kAttributes);
  const auto publicKey = fields.Take(kPublicKeyInPkcs8);
  DerReader algorithmFields(*algorithm);
  const auto oid = algorithmFields.Take(kObjectId);
  if (!fields.AtEnd() || !oid) return unreadable;

  if (!SameBytes(*oid, kEd25519Oid)) {
    const char* type = OtherKeyType(*oid);
    if (type == nullptr) return unreadable;  // an algorithm that nothing here knows
    SigningKey other;
    other.kind = SigningKey::Kind::OtherType;
    other.type = type;
    return other;
  }
  // Ed25519 has no parameters; its private key is an OCTET STRING of the 32-byte seed.
  DerReader inner(*privateKey);
  const auto seedBytes = inner.Take(kOctetString);
  if (!algorithmFields.AtEnd() || !seedBytes || !inner.AtEnd() || seedBytes->size() != 32)
    return unreadable;
  std::copy(seedBytes->begin(), seedBytes->end(), seed.bytes.begin());
  const std::optional<Ed25519PublicKey> derived = PublicKeyOf(seed);
  if (!derived) return unreadable;
  // A public key stored beside the seed must be the seed's own.
  if (publicKey && (publicKey->size() != 33 || (*publicKey)[0] != 0 ||
                    !SameBytes(publicKey->subspan(1), *derived)))
    return unreadable;
  SigningKey result;
  result.kind = SigningKey::Kind::Ed25519;
  result.publicKey = *derived;
  return result;
}

// The first private key in the PEM text, as OpenSSL's reader takes it: the first block whose
// label names a private key decides. An encrypted one is unreadable (nothing asks for a
// passphrase); a traditional "RSA PRIVATE KEY" or "EC PRIVATE KEY" is of another type.
SigningKey ReadPrivateKey(std::string_view pem, Ed25519Seed& seed) {
  constexpr std::string_view kSuffix = " PRIVATE KEY";
  for (const PemBlock& block : PemBlocks(pem)) {
    const bool pkcs8 = block.label == "PRIVATE KEY";
    const bool traditional = !pkcs8 && block.label.size() > kSuffix.size() &&
                             block.label.substr(block.label.size() - kSuffix.size()) == kSuffix;
    if (!pkcs8 && !traditional) continue;
    if (!block.whole || block.label == "ENCRYPTED PRIVATE KEY") return {};
    // Legacy "Proc-Type: 4,ENCRYPTED" headers are not base64 and make the block unreadable.
    std::optional<std::vector<std::uint8_t>> decoded = DecodeBase64(block.body);
    if (!decoded) return {};
    const SecretBytes der{std::move(*decoded)};
    if (pkcs8) return ReadPkcs8(der.bytes, seed);
    DerReader outer(der.bytes);
    if (!outer.Take(kSequence) || !outer.AtEnd()) return {};
    SigningKey other;
    other.kind = SigningKey::Kind::OtherType;
    other.type = std::string(block.label.substr(0, block.label.size() - kSuffix.size()));
    return other;
  }
  return {};
}

}  // namespace

std::vector<Ed25519PublicKey> ParsePublicKeysPem(std::string_view pem) {
  std::vector<Ed25519PublicKey> keys;
  for (const PemBlock& block : PemBlocks(pem)) {
    if (!block.whole || block.label != "PUBLIC KEY") continue;
    // Another type's key, or a damaged block, is skipped.
    const std::optional<std::vector<std::uint8_t>> der = DecodeBase64(block.body);
    if (!der || der->size() != kSpkiPrefix.size() + 32 ||
        !SameBytes(std::span(*der).first(kSpkiPrefix.size()), kSpkiPrefix))
      continue;
    Ed25519PublicKey key{};
    std::copy(der->begin() + kSpkiPrefix.size(), der->end(), key.begin());
    keys.push_back(key);
  }
  return keys;
}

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

  SecretBytes privateDer{{kPkcs8Prefix.begin(), kPkcs8Prefix.end()}};
  privateDer.bytes.insert(privateDer.bytes.end(), seed.bytes.begin(), seed.bytes.end());
  std::vector<std::uint8_t> publicDer(kSpkiPrefix.begin(), kSpkiPrefix.end());
  publicDer.insert(publicDer.end(), publicKey->begin(), publicKey->end());

  Ed25519KeyPair pair;
  pair.privatePem = PemText("PRIVATE KEY", privateDer.bytes);
  pair.publicPem = PemText("PUBLIC KEY", publicDer);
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

bool SignEd25519(std::string_view privateKeyPem, std::string_view message,
                 Ed25519Signature& signature, std::string& error) {
  Ed25519Seed seed;
  if (ReadPrivateKey(privateKeyPem, seed).kind != SigningKey::Kind::Ed25519) {
    error = "the private key is unreadable or not an Ed25519 key";
    return false;
  }
  if (!SignWithSeed(seed, message, signature)) {
    error = "signing failed";
    return false;
  }
  return true;
}

}  // namespace platform
