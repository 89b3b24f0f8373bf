// The text and DER forms of Ed25519 keys, read strictly: they come from whoever wrote the key
// file (a publisher, or anyone who could swap it), and every length is checked against what is
// left. No cryptography here: deriving and signing are the library's (SignatureGcrypt.cpp).

#include "platform/KeyEncoding.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {
namespace keys {
namespace {

// Bytes that held a private key, wiped when they go.
struct SecretBytes {
  explicit SecretBytes(std::vector<std::uint8_t> secret) : bytes(std::move(secret)) {}
  ~SecretBytes() { Wipe(bytes); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  std::vector<std::uint8_t> bytes;
};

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
PrivateKeyPem ReadPkcs8(std::span<const std::uint8_t> der, Ed25519Seed& seed) {
  PrivateKeyPem unreadable;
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
    PrivateKeyPem other;
    other.kind = SigningKey::Kind::OtherType;
    other.type = type;
    return other;
  }
  // Ed25519 has no parameters; its private key is an OCTET STRING of the 32-byte seed, and a
  // public key beside it is a BIT STRING's content: no unused bits, then the 32 bytes.
  DerReader inner(*privateKey);
  const auto seedBytes = inner.Take(kOctetString);
  if (!algorithmFields.AtEnd() || !seedBytes || !inner.AtEnd() || seedBytes->size() != 32)
    return unreadable;
  if (publicKey && (publicKey->size() != 33 || (*publicKey)[0] != 0)) return unreadable;
  std::copy(seedBytes->begin(), seedBytes->end(), seed.bytes.begin());
  PrivateKeyPem result;
  result.kind = SigningKey::Kind::Ed25519;
  if (publicKey) {
    result.storedPublicKey.emplace();
    std::copy(publicKey->begin() + 1, publicKey->end(), result.storedPublicKey->begin());
  }
  return result;
}

}  // namespace

void Wipe(std::span<std::uint8_t> bytes) {
  volatile std::uint8_t* p = bytes.data();  // volatile: the stores are not optimised away
  for (std::size_t i = 0; i < bytes.size(); ++i)
    p[i] = 0;
}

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

std::string Ed25519PublicKeyPem(const Ed25519PublicKey& key) {
  std::vector<std::uint8_t> der(kSpkiPrefix.begin(), kSpkiPrefix.end());
  der.insert(der.end(), key.begin(), key.end());
  return PemText("PUBLIC KEY", der);
}

std::string Ed25519PrivateKeyPem(const Ed25519Seed& seed) {
  SecretBytes der{{kPkcs8Prefix.begin(), kPkcs8Prefix.end()}};
  der.bytes.insert(der.bytes.end(), seed.bytes.begin(), seed.bytes.end());
  return PemText("PRIVATE KEY", der.bytes);
}

PrivateKeyPem ReadPrivateKeyPem(std::string_view pem, Ed25519Seed& seed) {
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
    PrivateKeyPem other;
    other.kind = SigningKey::Kind::OtherType;
    other.type = std::string(block.label.substr(0, block.label.size() - kSuffix.size()));
    return other;
  }
  return {};
}

}  // namespace keys

// The one reader of trusted keys, whichever library verifies with them: a key file means the
// same on every system.
std::vector<Ed25519PublicKey> ParsePublicKeysPem(std::string_view pem) {
  std::vector<Ed25519PublicKey> keys;
  for (const keys::PemBlock& block : keys::PemBlocks(pem)) {
    if (!block.whole || block.label != "PUBLIC KEY") continue;
    // Another type's key, or a damaged block, is skipped.
    const std::optional<std::vector<std::uint8_t>> der = keys::DecodeBase64(block.body);
    if (!der || der->size() != keys::kSpkiPrefix.size() + 32 ||
        !keys::SameBytes(std::span(*der).first(keys::kSpkiPrefix.size()), keys::kSpkiPrefix))
      continue;
    Ed25519PublicKey key{};
    std::copy(der->begin() + keys::kSpkiPrefix.size(), der->end(), key.begin());
    keys.push_back(key);
  }
  return keys;
}

}  // namespace platform
