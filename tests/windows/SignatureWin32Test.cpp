// Update signatures and the staged update on Windows: keys, signatures and a signed file made by
// the OpenSSL command line when the tests were built, read and checked by the libgcrypt build;
// tampered files; the staged file's private folder and its placing; the kept copy of the main
// program in a folder of that kind. Runs on Windows and Wine.

#include "platform/BackgroundSha512.h"
#include "platform/KeptCopy.h"
#include "platform/Signature.h"
#include "platform/StagedFile.h"
#include "platform/win32/Win32Text.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// The OpenSSL fixtures, made at build time (see tests/windows/CMakeLists.txt).
#if !defined(ORVO_OPENSSL_KEY) || !defined(ORVO_OPENSSL_PUB) || !defined(ORVO_OPENSSL_SIGNED) || \
    !defined(ORVO_OPENSSL_RSA_KEY) || !defined(ORVO_OPENSSL_RSA_PUB) ||                          \
    !defined(ORVO_OPENSSL_EC_KEY) || !defined(ORVO_OPENSSL_ENCRYPTED_KEY)
#error "the OpenSSL fixtures' paths are not defined"
#endif

namespace {

namespace fs = std::filesystem;
using platform::Ed25519PublicKey;
using platform::kSignatureBlockSize;
using platform::SigningKey;
using platform::VerifyResult;
using platform::win32::PortablePath;
using platform::win32::UniqueHandle;
using platform::win32::Wide;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder in the system's temporary folder, removed with everything in it.
class Sandbox {
 public:
  // The name is built from the process id and a counter that all sandboxes of the process share,
  // so tests running side by side in several processes, and several sandboxes in one test, get
  // different folders. CreateDirectoryW fails on a folder that exists, so a leftover of an earlier
  // process with the same id is passed over and never reused.
  Sandbox() {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    static int counter = 0;
    for (;;) {
      std::wstring candidate = std::wstring(temp, length) + L"orvo-signature-test-" +
                               std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(++counter);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) {
        path_ = std::move(candidate);
        return;
      }
      // Only a taken name is worth another try. Any other failure would come back with each new
      // number and the loop would not end, so it throws.
      if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("no sandbox folder");
    }
  }
  ~Sandbox() {
    // The overload with an error code does not throw, which a destructor must not do. Declare the
    // sandbox before objects that hold files in it: they are then destroyed first, and no open
    // handle stands in the way of the removal.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, or while the other object still uses it.
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // As the platform takes paths: UTF-8 with "/", the folder ending with "/".
  std::string Dir() const { return PortablePath(path_) + "/"; }
  std::string File(std::string_view name) const { return Dir() + std::string(name); }

 private:
  // The folder in the system's own form, without a final separator; Dir() turns it into the
  // portable form and adds the "/".
  std::wstring path_;
};

// True for folders as well as files. Any failure to read the attributes counts as absence,
// whatever its cause.
bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Bytes ReadBytes(const std::string& path) {
  // A file that cannot be opened yields no bytes, just as an empty file does. A test that expects
  // an empty file must therefore ask Exists() too.
  std::ifstream in(fs::path(Wide(path)), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(fs::path(Wide(path)), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // An ASSERT in a helper ends only the helper: the test is marked as failed, but the caller runs
  // on. It also needs a function that returns void.
  ASSERT_TRUE(out.good()) << path;
}

// Bytes of no pattern that a chunk boundary could hide: longer than two 256 KiB read chunks and
// not a multiple of one.
Bytes TestPayload(std::size_t size = 2 * 262144 + 12345) {
  Bytes payload(size);
  // The seed is fixed, so two calls with the same size give the same bytes. Tests rely on this
  // when they compare a file with a payload made anew. The default size comes to 536633 bytes.
  std::uint32_t state = 12345;
  for (auto& byte : payload) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly: its lowest byte has a cycle of 256 values.
    // Bits 16 to 23 have a far longer one, so shifted or swapped chunks do not look alike.
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return payload;
}

// The digest in one piece, against which the hashes fed in pieces are compared.
platform::Sha512Digest Sha512(const Bytes& bytes) {
  platform::Sha512Stream hash;
  hash.Update(bytes);
  return hash.Final();
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The OpenSSL command line's key pair, and the raw public key as its PEM file holds it.
const std::string& OpensslKey() {
  // Read at the first call and kept until the process ends, so the returned reference stays valid
  // and every test sees the same text.
  static const std::string pem = ReadText(ORVO_OPENSSL_KEY);
  return pem;
}
Ed25519PublicKey OpensslPublicKey() {
  static const std::vector<Ed25519PublicKey> keys =
      platform::ParsePublicKeysPem(ReadText(ORVO_OPENSSL_PUB));
  // The fixture must hold exactly one key. Without this check a missing file, which reads as empty
  // text, would lead to an access past the end of an empty list.
  if (keys.size() != 1) throw std::runtime_error("the OpenSSL public key fixture is unreadable");
  return keys[0];
}
// A valid key pair that the tests leave out of their trusted lists. It is generated once per
// process, so all uses within one run see the same pair, while another run gets another one.
const platform::Ed25519KeyPair& ForeignKey() {
  static const platform::Ed25519KeyPair pair = *platform::GenerateEd25519KeyPair();
  return pair;
}

// payload || block, signed by AppendSignature with `keyPem`.
Bytes SignedBytes(const Sandbox& dir, const Bytes& payload, const std::string& keyPem) {
  // The signing works on a file, so the payload takes a detour through a scratch file in the
  // sandbox. The file is deleted afterwards, so that tests which use the folder further find it
  // without this extra entry.
  const std::string path = dir.File("signing-scratch");
  WriteBytes(path, payload);
  const auto appended = platform::AppendSignature(path, keyPem);
  // EXPECT and not ASSERT, because the function returns a value. After a failed signing it still
  // returns what the file holds, and the test is marked as failed.
  EXPECT_TRUE(appended) << appended.Reason();
  Bytes result = ReadBytes(path);
  DeleteFileW(Wide(path).c_str());
  return result;
}

// Puts a CR before each LF and leaves the rest alone, so the input must have plain LF line ends: a
// CR LF in it would come out as CR CR LF.
std::string WithCrLf(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// The cryptography against OpenSSL's

TEST(Sha512, KnownAnswerWhateverThePieces) {
  // FIPS 180-2, SHA-512("abc").
  const platform::Sha512Digest expected = {
      0xdd, 0xaf, 0x35, 0xa1, 0x93, 0x61, 0x7a, 0xba, 0xcc, 0x41, 0x73, 0x49, 0xae,
      0x20, 0x41, 0x31, 0x12, 0xe6, 0xfa, 0x4e, 0x89, 0xa9, 0x7e, 0xa2, 0x0a, 0x9e,
      0xee, 0xe6, 0x4b, 0x55, 0xd3, 0x9a, 0x21, 0x92, 0x99, 0x2a, 0x27, 0x4f, 0xc1,
      0xa8, 0x36, 0xba, 0x3c, 0x23, 0xa3, 0xfe, 0xeb, 0xbd, 0x45, 0x4d, 0x44, 0x23,
      0x64, 0x3c, 0xe8, 0x0e, 0x2a, 0x9a, 0xc9, 0x4f, 0xa5, 0x4c, 0xa4, 0x9f};
  EXPECT_EQ(Sha512({'a', 'b', 'c'}), expected);
  platform::Sha512Stream pieces;
  for (const std::uint8_t c : {'a', 'b', 'c'})
    pieces.Update(std::span(&c, 1));
  EXPECT_EQ(pieces.Final(), expected);

  // The worker-thread hash gives the digest of the same bytes however they are handed over.
  const Bytes payload = TestPayload();
  // Pieces of 1025 bytes are one byte longer than eight SHA-512 blocks of 128 bytes, so each piece
  // starts one byte further into a block than the one before. The 536633 bytes make 523 full
  // pieces and a last one of 558.
  platform::BackgroundSha512 background;
  for (std::size_t at = 0; at < payload.size(); at += 1025)
    background.Update(
        std::span(payload).subspan(at, std::min<std::size_t>(1025, payload.size() - at)));
  EXPECT_EQ(background.Final(), Sha512(payload));
}

TEST(OpensslInterop, KeyPairIsReadAsOneKey) {
  const SigningKey key = platform::ReadSigningKey(OpensslKey());
  ASSERT_EQ(key.kind, SigningKey::Kind::Ed25519);
  // The public key compared here comes out of the private key's text alone; the other side is read
  // from the separate public key file. Equal values show that both files are understood as one
  // pair.
  EXPECT_EQ(key.publicKey, OpensslPublicKey());
  // The block of the file that OpenSSL signed names the same key.
  const Bytes signedFile = ReadBytes(ORVO_OPENSSL_SIGNED);
  // Taking the last 112 bytes of a span that is shorter is undefined, so the length has to be
  // settled first.
  ASSERT_GE(signedFile.size(), kSignatureBlockSize);
  const auto block = platform::ParseSignatureBlock(std::span(signedFile).last(kSignatureBlockSize));
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->publicKey, OpensslPublicKey());
}

TEST(OpensslInterop, OurSignatureIsOpensslsByteForByte) {
  // Ed25519 is deterministic: the same key signs the same message with the same 64 bytes, so
  // equal bytes show that each side verifies what the other signs.
  const Bytes signedFile = ReadBytes(ORVO_OPENSSL_SIGNED);
  // Strictly greater: the payload before the block must hold at least one byte, or the comparison
  // below would cover an empty message body only.
  ASSERT_GT(signedFile.size(), kSignatureBlockSize);
  const Bytes payload(signedFile.begin(), signedFile.end() - kSignatureBlockSize);
  const auto block = platform::ParseSignatureBlock(std::span(signedFile).last(kSignatureBlockSize));
  ASSERT_TRUE(block.has_value());
  // What gets signed is not the payload itself but a message built from its SHA-512 digest. The
  // signer and the verifier must both build it by this function, or their signatures would not
  // match.
  const auto message = platform::SignedMessage(Sha512(payload));

  const auto signature = platform::SignEd25519(OpensslKey(), AsText(message));
  ASSERT_TRUE(signature) << signature.Reason();
  const platform::Ed25519Signature ours = *signature;
  EXPECT_EQ(ours, block->signature);
  EXPECT_TRUE(platform::VerifyEd25519(OpensslPublicKey(), AsText(message), ours));

  auto otherMessage = message;
  // One flipped bit in the message must void the signature. The last check keeps the message and
  // the signature and changes the key instead.
  otherMessage[79] ^= 0x01;
  EXPECT_FALSE(platform::VerifyEd25519(OpensslPublicKey(), AsText(otherMessage), ours));
  EXPECT_FALSE(platform::VerifyEd25519(ForeignKey().publicKey, AsText(message), ours));
}

TEST(OpensslInterop, OpensslSignedFileVerifiesAndIsStripped) {
  Sandbox dir;
  const Bytes signedFile = ReadBytes(ORVO_OPENSSL_SIGNED);
  ASSERT_GT(signedFile.size(), kSignatureBlockSize);
  const Bytes payload(signedFile.begin(), signedFile.end() - kSignatureBlockSize);

  // The publisher's look: the file as it is, unchanged.
  const auto readFile = platform::ReadSignedFile(ORVO_OPENSSL_SIGNED);
  ASSERT_TRUE(readFile) << readFile.Reason();
  const platform::SignedFile& read = *readFile;
  EXPECT_EQ(read.size, signedFile.size());
  // Both values are optional and are missing for a file shorter than a block, so they are checked
  // before they are dereferenced below.
  ASSERT_TRUE(read.lastBlock && read.payloadSha512);
  EXPECT_EQ(*read.payloadSha512, Sha512(payload));
  const std::vector<Ed25519PublicKey> trusted = {OpensslPublicKey()};
  // Checks the block against the digest alone and opens no file, so a signed file can be judged
  // without being stripped.
  EXPECT_EQ(platform::CheckSignature(*read.lastBlock, *read.payloadSha512, trusted),
            VerifyResult::Verified);

  const std::string path = dir.File("update.exe");
  // Stripping changes the file, so it is done to a copy: other tests read the same fixture and
  // need its block in place.
  WriteBytes(path, signedFile);
  ASSERT_EQ(platform::VerifyAndStripSignature(path, trusted), VerifyResult::Verified);
  EXPECT_EQ(ReadBytes(path), payload);
  // Stripped, it carries no block any more.
  EXPECT_NE(platform::VerifyAndStripSignature(path, trusted), VerifyResult::Verified);
  EXPECT_EQ(ReadBytes(path), payload);
}

// ---------------------------------------------------------------------------------------------
// Keys

TEST(Keys, PrivateKeysAreReadAsOpensslReadsThem) {
  std::string badLetter = OpensslKey();
  // The position of the first line break plus 1 is the first base64 letter, so plus 10 is the
  // tenth, well inside the key's body.
  badLetter[badLetter.find('\n') + 10] = '!';
  std::string shortened = OpensslKey();
  // Four base64 letters stand for three whole bytes. With them gone the text is still well-formed
  // base64, so the refusal has to come from reading the structure that it encodes.
  shortened.erase(shortened.find('\n') + 1, 4);
  std::string noEnd = OpensslKey();
  noEnd.erase(noEnd.find("-----END"));
  const std::string generated = ForeignKey().privatePem;
  // A readable key of another type is told apart from text that holds no usable key: the first
  // yields OtherType with the type's name, the second Unreadable with an empty name. An encrypted
  // key counts as Unreadable, and a public key block in front of the private one does no harm.
  const struct {
    const char* name;
    std::string pem;
    SigningKey::Kind kind;
    const char* type;
  } cases[] = {
      {"OpenSSL's Ed25519 key", OpensslKey(), SigningKey::Kind::Ed25519, ""},
      {"with CR LF line ends", WithCrLf(OpensslKey()), SigningKey::Kind::Ed25519, ""},
      {"after a public key", ReadText(ORVO_OPENSSL_PUB) + OpensslKey(), SigningKey::Kind::Ed25519,
       ""},
      {"generated here", generated, SigningKey::Kind::Ed25519, ""},
      {"RSA", ReadText(ORVO_OPENSSL_RSA_KEY), SigningKey::Kind::OtherType, "RSA"},
      {"EC", ReadText(ORVO_OPENSSL_EC_KEY), SigningKey::Kind::OtherType, "EC"},
      {"encrypted", ReadText(ORVO_OPENSSL_ENCRYPTED_KEY), SigningKey::Kind::Unreadable, ""},
      {"a letter that is not base64", badLetter, SigningKey::Kind::Unreadable, ""},
      {"four letters short", shortened, SigningKey::Kind::Unreadable, ""},
      {"no END line", noEnd, SigningKey::Kind::Unreadable, ""},
      {"a public key only", ReadText(ORVO_OPENSSL_PUB), SigningKey::Kind::Unreadable, ""},
      {"empty", "", SigningKey::Kind::Unreadable, ""},
      {"garbage", "garbage", SigningKey::Kind::Unreadable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SigningKey key = platform::ReadSigningKey(c.pem);
    EXPECT_EQ(key.kind, c.kind);
    EXPECT_EQ(key.type, c.type);
    if (c.kind == SigningKey::Kind::Ed25519) {
      // The generated key is the one readable case that does not come from the fixture, so its
      // text decides which public key to expect.
      EXPECT_EQ(key.publicKey, c.pem == generated ? ForeignKey().publicKey : OpensslPublicKey());
    }
  }
}

TEST(Keys, PublicKeysOfOtherTypesAndDamagedBlocksAreSkipped) {
  const std::string ours = ReadText(ORVO_OPENSSL_PUB);
  std::string badLetter = ours;
  // Replaces the fifth to eighth base64 letters, one whole group of four, so the length of the
  // text stays right and only the letters are wrong.
  badLetter.replace(badLetter.find('\n') + 5, 4, "!!!!");
  std::string noPadding = ours;
  // An Ed25519 public key file holds 44 bytes, which make 60 base64 characters ending in one "=".
  // Without it 59 are left, which is no multiple of four.
  noPadding.erase(noPadding.find("=\n"), 1);
  const std::string zeros =
      "-----BEGIN PUBLIC KEY-----\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n-----END PUBLIC "
      "KEY-----\n";
  std::string legacyHeader = ours;
  // The two header lines and the empty line go between the BEGIN line and the base64 text, which
  // stays intact. The block must be skipped because of its headers, not because of damage.
  legacyHeader.insert(legacyHeader.find('\n') + 1,
                      "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABB\n\n");
  // The two usable keys stand at the start and near the end, with the other blocks and plain words
  // between them. The parser must go on after each block it skips, and the BEGIN line without an
  // end must not cost it the keys already found.
  const std::string text = "words before\n" + ours + ReadText(ORVO_OPENSSL_RSA_PUB) + badLetter +
                           noPadding + zeros + legacyHeader + OpensslKey() + "between\n" +
                           WithCrLf(ForeignKey().publicPem) + "-----BEGIN PUBLIC KEY-----\n";
  const std::vector<Ed25519PublicKey> keys = platform::ParsePublicKeysPem(text);
  // The count comes first: it guards the two accesses below, and a damaged block that was taken
  // for a key would show here as a third entry. The keys are expected in the order of the text.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], OpensslPublicKey());
  EXPECT_EQ(keys[1], ForeignKey().publicKey);
  EXPECT_TRUE(platform::ParsePublicKeysPem("").empty());
  EXPECT_TRUE(platform::ParsePublicKeysPem(OpensslKey()).empty());
}

TEST(Keys, GeneratedPairIsWrittenAsOpensslWritesIt) {
  const auto pair = platform::GenerateEd25519KeyPair();
  ASSERT_TRUE(pair.has_value());
  // Line by line the layout of OpenSSL's files, and the same DER prefix before the key bytes.
  const auto lines = [](const std::string& text) {
    // The lengths of the lines without their line breaks: "ab\nc\n" gives 2 and 1. Comparing
    // lengths checks the wrapping and the final line break, while the letters differ from key to
    // key.
    std::vector<std::size_t> lengths;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      if (end == std::string::npos) return std::vector<std::size_t>{};  // no final line break
      lengths.push_back(end - at);
      at = end + 1;
    }
    return lengths;
  };
  EXPECT_EQ(lines(pair->privatePem), lines(OpensslKey()));
  EXPECT_EQ(lines(pair->publicPem), lines(ReadText(ORVO_OPENSSL_PUB)));
  // The marker line and the base64 letters that hold nothing but the DER prefix.
  EXPECT_EQ(pair->privatePem.substr(0, 28 + 21), OpensslKey().substr(0, 28 + 21));
  // The public marker line has 26 characters and a line break, 27 in all, and 16 base64 letters
  // hold the 12 bytes before the key. The private line takes 28, and its prefix is 16 bytes, or
  // 128 bits: 21 letters hold 126 of them, and the next letter already mixes in bits of the
  // secret, so the comparison stops there.
  EXPECT_EQ(pair->publicPem.substr(0, 27 + 16), ReadText(ORVO_OPENSSL_PUB).substr(0, 27 + 16));

  const SigningKey read = platform::ReadSigningKey(pair->privatePem);
  ASSERT_EQ(read.kind, SigningKey::Kind::Ed25519);
  EXPECT_EQ(read.publicKey, pair->publicKey);
  EXPECT_EQ(platform::ParsePublicKeysPem(pair->publicPem),
            std::vector<Ed25519PublicKey>{pair->publicKey});
  // Takes the pair through a full round: the private text signs and the raw public key verifies,
  // so the two halves belong together.
  const auto signature = platform::SignEd25519(pair->privatePem, "message");
  ASSERT_TRUE(signature) << signature.Reason();
  EXPECT_TRUE(platform::VerifyEd25519(pair->publicKey, "message", *signature));
  // Two generated pairs must differ, which a generator with a fixed seed would fail.
  EXPECT_NE(pair->publicKey, ForeignKey().publicKey);
}

// ---------------------------------------------------------------------------------------------
// Files

Bytes Flipped(Bytes bytes, std::size_t fromEnd, std::uint8_t mask = 0x01) {
  // Counts from the end, starting at 1 for the last byte; 0 would be past the end. With a block of
  // 112 bytes, 112 is the signature's first byte, 113 the payload's last one, 48 the key's first
  // and 16 the magic's first. The bytes are taken by value, so the caller's file stays intact for
  // the next case.
  bytes[bytes.size() - fromEnd] ^= mask;
  return bytes;
}

// The signature's S plus the group order L: the same number modulo L, an encoding RFC 8032
// forbids.
Bytes WithScalarPlusGroupOrder(Bytes bytes) {
  static constexpr std::array<std::uint8_t, 32> kGroupOrder = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
      0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  // The block starts with the 64 signature bytes, R in the first 32 and S in the other 32, so S
  // begins 32 bytes into the block.
  const std::size_t s = bytes.size() - kSignatureBlockSize + 32;
  unsigned carry = 0;
  // Adds the two numbers byte by byte with the lowest byte first, the order in which Ed25519
  // stores S. For example, 0x20 + 0xed is 0x10d: 0x0d is stored and 1 carried to the next byte. A
  // proper S is below L, so the sum is below 2^254 and nothing is carried out of the last byte.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = bytes[s + i] + kGroupOrder[i] + carry;
    bytes[s + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return bytes;
}

TEST(VerifyAndStrip, TamperedFilesAreRefusedAndKeepTheirBytes) {
  Sandbox dir;
  const std::vector<Ed25519PublicKey> trusted = {OpensslPublicKey()};
  const Bytes good = SignedBytes(dir, TestPayload(), OpensslKey());
  // The same payload with a signature that is correct in itself; nothing but the list of trusted
  // keys speaks against it.
  const Bytes foreign = SignedBytes(dir, TestPayload(), ForeignKey().privatePem);
  const std::size_t block = kSignatureBlockSize;
  Bytes garbage(block);
  for (std::size_t i = 0; i < block; ++i)
    garbage[i] = static_cast<std::uint8_t>(i * 7 + 3);
  Bytes garbageWithKey = garbage;
  // The block holds the signature at offset 0, the public key at 64 and the magic at 96. With the
  // key and the magic filled in, the garbage passes those checks and its first 64 bytes are judged
  // as a signature.
  std::copy(trusted[0].begin(), trusted[0].end(), garbageWithKey.begin() + 64);
  std::copy(platform::kSignatureMagic.begin(), platform::kSignatureMagic.end(),
            garbageWithKey.begin() + 96);
  Ed25519PublicKey flippedKey = trusted[0];
  // The same change that Flipped(good, block - 64) makes to the key in the file. Once this key is
  // trusted too, the lookup succeeds and the signature itself has to fail.
  flippedKey[0] ^= 0x01;
  Bytes truncated = good;
  // With the last byte gone, the last 112 bytes start one byte earlier, inside the payload, so the
  // magic is no longer where it is looked for.
  truncated.pop_back();
  Bytes firstPayloadBit = good;
  firstPayloadBit[0] ^= 0x01;
  Bytes chunkEdge = good;
  // Index 262144 is the first byte of the second 256 KiB chunk, where a hash that drops or repeats
  // bytes between two reads would go wrong.
  chunkEdge[262144] ^= 0x80;

  // The expected results follow the order of the checks: the length, then the magic, then whether
  // the key is trusted, and the signature last. A flipped key bit is thus UntrustedKey while that
  // key is unknown, and BadSignature once it is in the list.
  const struct {
    const char* name;
    Bytes content;
    std::vector<Ed25519PublicKey> trusted;
    VerifyResult expected;
  } cases[] = {
      {"payload's first bit", firstPayloadBit, trusted, VerifyResult::BadSignature},
      {"payload bit after a read chunk", chunkEdge, trusted, VerifyResult::BadSignature},
      {"payload's last byte", Flipped(good, block + 1), trusted, VerifyResult::BadSignature},
      {"signature's first byte", Flipped(good, block), trusted, VerifyResult::BadSignature},
      {"signature's last byte", Flipped(good, block - 63, 0x40), trusted,
       VerifyResult::BadSignature},
      {"signature's S plus the group order", WithScalarPlusGroupOrder(good), trusted,
       VerifyResult::BadSignature},
      {"key", Flipped(good, block - 64), trusted, VerifyResult::UntrustedKey},
      {"key, the flipped key trusted too",
       Flipped(good, block - 64),
       {trusted[0], flippedKey},
       VerifyResult::BadSignature},
      {"magic's first byte", Flipped(good, 16), trusted, VerifyResult::BadMagic},
      {"magic's last byte", Flipped(good, 1, 0x20), trusted, VerifyResult::BadMagic},
      {"block truncated by a byte", truncated, trusted, VerifyResult::BadMagic},
      {"signed by a foreign key", foreign, trusted, VerifyResult::UntrustedKey},
      {"nothing trusted", good, {}, VerifyResult::UntrustedKey},
      {"empty file", {}, trusted, VerifyResult::TooShort},
      {"one byte short of a block", Bytes(block - 1, 0x55), trusted, VerifyResult::TooShort},
      {"exactly 112 bytes of garbage", garbage, trusted, VerifyResult::BadMagic},
      {"exactly 112 bytes: magic, trusted key, no signature", garbageWithKey, trusted,
       VerifyResult::BadSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("update.exe");
    WriteBytes(path, c.content);
    EXPECT_EQ(platform::VerifyAndStripSignature(path, c.trusted), c.expected);
    // A refused file must keep every byte, its block included: the stripping may happen only after
    // the verification has succeeded.
    EXPECT_EQ(ReadBytes(path), c.content);
  }
  // The untampered file, for contrast, verifies and loses its block.
  const std::string path = dir.File("update.exe");
  WriteBytes(path, good);
  EXPECT_EQ(platform::VerifyAndStripSignature(path, trusted), VerifyResult::Verified);
  EXPECT_EQ(ReadBytes(path), TestPayload());
}

TEST(VerifyAndStrip, OneBlockOfAnEmptyPayloadVerifies) {
  Sandbox dir;
  const std::string path = dir.File("update.exe");
  const Bytes signedFile = SignedBytes(dir, {}, OpensslKey());
  // Nothing but the block is in the file, the shortest one that can verify. One byte less is
  // TooShort.
  ASSERT_EQ(signedFile.size(), kSignatureBlockSize);
  WriteBytes(path, signedFile);
  const std::vector<Ed25519PublicKey> trusted = {OpensslPublicKey()};
  EXPECT_EQ(platform::VerifyAndStripSignature(path, trusted), VerifyResult::Verified);
  // A missing file would read as empty too, so this tells a file stripped to zero bytes from one
  // that was deleted.
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(ReadBytes(path).empty());
}

TEST(VerifyAndStrip, OnlyRegularFilesThatNobodyWrites) {
  Sandbox dir;
  const std::vector<Ed25519PublicKey> trusted = {OpensslPublicKey()};
  ASSERT_TRUE(CreateDirectoryW(Wide(dir.File("folder")).c_str(), nullptr));
  EXPECT_EQ(platform::VerifyAndStripSignature(dir.File("folder"), trusted),
            VerifyResult::NotRegularFile);
  // A device name that opens on Windows without being a file on a disk, so a successful open alone
  // must not be enough.
  EXPECT_EQ(platform::VerifyAndStripSignature("NUL", trusted), VerifyResult::NotRegularFile);
  EXPECT_EQ(platform::VerifyAndStripSignature(dir.File("missing"), trusted),
            VerifyResult::CannotOpen);

  // A file that another handle may write is not checked: its bytes could change under the check.
  const std::string path = dir.File("update.exe");
  const Bytes signedFile = SignedBytes(dir, TestPayload(1000), OpensslKey());
  WriteBytes(path, signedFile);
  {
    // This handle itself lets others read and write, so the refusal comes from the check's own
    // demand that nobody has the file open for writing.
    const UniqueHandle writer(CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer.Valid());
    EXPECT_EQ(platform::VerifyAndStripSignature(path, trusted), VerifyResult::CannotOpen);
  }
  EXPECT_EQ(ReadBytes(path), signedFile);
  // The same bytes verify once the block above has closed the writer, which shows that the open
  // handle was the only obstacle.
  EXPECT_EQ(platform::VerifyAndStripSignature(path, trusted), VerifyResult::Verified);
}

TEST(VerifyAndStrip, SymbolicLinkIsNotFollowed) {
  Sandbox dir;
  const Bytes signedFile = SignedBytes(dir, TestPayload(1000), OpensslKey());
  WriteBytes(dir.File("target"), signedFile);
  const std::wstring link = Wide(dir.File("link"));
  // Unprivileged creation needs developer mode; Wine answers success and makes nothing.
  constexpr DWORD kAllowUnprivileged = 0x2;
  // A successful answer is not enough, so the link is looked up as well. INVALID_FILE_ATTRIBUTES
  // has all bits set and would pass the test for the reparse bit, which is why a missing link has
  // to be ruled out by itself.
  const bool made =
      CreateSymbolicLinkW(link.c_str(), Wide(dir.File("target")).c_str(), kAllowUnprivileged) &&
      (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!made) GTEST_SKIP() << "this system makes no symbolic links for this user";
  const std::vector<Ed25519PublicKey> trusted = {OpensslPublicKey()};
  // The target is properly signed and would verify under its own name; only the link in the path
  // leads to the refusal.
  EXPECT_EQ(platform::VerifyAndStripSignature(dir.File("link"), trusted), VerifyResult::CannotOpen);
  EXPECT_FALSE(platform::AppendSignature(dir.File("link"), OpensslKey()));
  // The target has neither lost its block to the check nor gained a second one from the signing.
  EXPECT_EQ(ReadBytes(dir.File("target")), signedFile);
}

TEST(AppendSignature, RefusesUnusableKeysAndPlacesAndLeavesTheFile) {
  Sandbox dir;
  const std::string path = dir.File("payload");
  const Bytes payload = TestPayload(1000);
  WriteBytes(path, payload);
  // One text for each way a key can be unusable: empty, no PEM at all, only the public half,
  // encrypted, and of another type.
  for (const std::string& pem :
       {std::string(), std::string("garbage"), ReadText(ORVO_OPENSSL_PUB),
        ReadText(ORVO_OPENSSL_ENCRYPTED_KEY), ReadText(ORVO_OPENSSL_RSA_KEY)}) {
    const auto appended = platform::AppendSignature(path, pem);
    EXPECT_FALSE(appended);
    EXPECT_FALSE(appended.Reason().empty());
    // The reason has to fit on one line, whichever way the key was refused.
    EXPECT_EQ(appended.Reason().find('\n'), std::string::npos) << appended.Reason();
    EXPECT_EQ(ReadBytes(path), payload);
  }
  ASSERT_TRUE(CreateDirectoryW(Wide(dir.File("folder")).c_str(), nullptr));
  for (const char* name : {"missing", "folder"}) {
    const auto appended = platform::AppendSignature(dir.File(name), OpensslKey());
    EXPECT_FALSE(appended) << name;
    // When the file is at fault, not the key, the reason must name the path.
    EXPECT_NE(appended.Reason().find(dir.File(name)), std::string::npos) << appended.Reason();
  }
}

TEST(ReadSignedFile, SaysWhyAFileCannotBeRead) {
  Sandbox dir;
  ASSERT_TRUE(CreateDirectoryW(Wide(dir.File("folder")).c_str(), nullptr));
  const auto folder = platform::ReadSignedFile(dir.File("folder"));
  EXPECT_FALSE(folder);
  EXPECT_EQ(folder.Reason(), dir.File("folder") + " is not a regular file");
  const auto missing = platform::ReadSignedFile(dir.File("missing"));
  EXPECT_FALSE(missing);
  // A search that may match only at position 0 is a test for the beginning. What follows is not
  // compared, as the wording of an error can differ between systems.
  EXPECT_EQ(missing.Reason().rfind("cannot read " + dir.File("missing") + ": ", 0), 0u)
      << missing.Reason();

  // Shorter than a block: its size, and nothing else.
  WriteBytes(dir.File("short"), Bytes(kSignatureBlockSize - 1, 0x20));
  const auto file = platform::ReadSignedFile(dir.File("short"));
  ASSERT_TRUE(file) << file.Reason();
  EXPECT_EQ(file->size, kSignatureBlockSize - 1);
  // Fails if either value is set: without a whole block there is neither a last block nor a
  // payload to hash.
  EXPECT_FALSE(file->lastBlock || file->payloadSha512);
}

// ---------------------------------------------------------------------------------------------
// The staged update

// The current user's security identifier.
Bytes CurrentUserSid() {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return {};
  const UniqueHandle token(rawToken);
  DWORD size = 0;
  (void)GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  // The call above, with no buffer, is meant to fail: it only reports the size needed. The
  // identifier has a variable length and lies in the same buffer, behind the structure.
  std::vector<std::uint8_t> buffer(size);
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  // Copies the identifier out, because the pointer leads into the buffer, which ends with this
  // function.
  return Bytes(bytes, bytes + GetLengthSid(sid));
}

// Whether the access list of `path` lets in no one but the current user (and the system's own
// account, which Wine always names): no entry for anybody else allows anything.
bool OnlyTheUserIsLetIn(const std::string& path) {
  // An access list that cannot be read gives false, as does one that is empty: the user must be
  // granted full access by an entry of the list.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  Bytes user = CurrentUserSid();
  std::array<std::uint8_t, SECURITY_MAX_SID_SIZE> system{};
  auto systemSize = static_cast<DWORD>(system.size());
  // A descriptor without an access list lets everybody in, so a null pointer here means the
  // opposite of private. CreateWellKnownSid needs the buffer's size on entry, hence the variable.
  bool onlyUser = dacl != nullptr && !user.empty() &&
                  CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &systemSize);
  bool userHasAll = false;
  for (DWORD i = 0; onlyUser && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // An entry that denies access lets nobody in, so only the allowing ones matter here.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    // SidStart is just the first four bytes of the identifier; the rest follows in memory, so its
    // address serves as the pointer to the whole.
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (EqualSid(sid, user.data())) {
      // Every bit of FILE_ALL_ACCESS has to come from one single entry; rights spread over several
      // entries are not added up.
      userHasAll = userHasAll || (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    } else if (!EqualSid(sid, system.data())) {
      onlyUser = false;
    }
  }
  // The list is part of the descriptor's memory, so this one call frees both and must come after
  // the loop.
  LocalFree(descriptor);
  return onlyUser && userHasAll;
}

std::string FolderOf(const std::string& path) {
  // The result has no final "/", so a suffix such as ".placing" can be added to the folder's own
  // name: "a/b/c.exe" gives "a/b".
  return path.substr(0, path.rfind('/'));
}

TEST(StagedFile, WrittenInPiecesVerifiedAndPlacedOverTheDestination) {
  Sandbox dir;
  const Bytes payload = TestPayload();
  const Bytes signedFile = SignedBytes(dir, payload, OpensslKey());
  const std::string destination = dir.File("app-update.exe");
  // Old content at the destination, so that the placing has to replace a file and not merely
  // create one.
  WriteBytes(destination, Bytes{'o', 'l', 'd'});
  const std::vector<Ed25519PublicKey> trusted = {OpensslPublicKey()};

  std::string stagedPath;
  {
    platform::StagedFile staged(dir.Dir(), "Setup.exe");
    stagedPath = staged.Path();
    ASSERT_EQ(stagedPath.rfind(dir.Dir() + ".orvo-update-", 0), 0u) << stagedPath;
    // Compares lengths only: the six characters in place of the X's differ each time.
    ASSERT_EQ(stagedPath.size(),
              dir.Dir().size() + std::string(".orvo-update-XXXXXX/Setup.exe").size());
    // Nobody but the current user is let into the folder or at the file.
    EXPECT_TRUE(OnlyTheUserIsLetIn(FolderOf(stagedPath)));
    EXPECT_TRUE(OnlyTheUserIsLetIn(stagedPath));
    // The control: a folder made the ordinary way lets others in.
    ASSERT_TRUE(CreateDirectoryW(Wide(dir.File("ordinary")).c_str(), nullptr));
    EXPECT_FALSE(OnlyTheUserIsLetIn(dir.File("ordinary")));

    // Tells the hash where the payload ends, before the first byte is written. The signature block
    // that follows goes into the file but not into the digest.
    staged.SetHashedLength(payload.size());
    const auto* bytes = reinterpret_cast<const char*>(signedFile.data());
    // The 536745 bytes go out as 523 pieces of 1025 bytes and one of 670. That last piece holds
    // the final 558 bytes of the payload and the 112 of the block, so the end of the hashed part
    // falls inside a piece.
    for (std::size_t at = 0; at < signedFile.size(); at += 1025)
      staged.Write({bytes + at, std::min<std::size_t>(1025, signedFile.size() - at)});
    staged.Flush();
    // While it is written, others may read along but not write.
    EXPECT_FALSE(UniqueHandle(CreateFileW(Wide(stagedPath).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr))
                     .Valid());
    // The reader has to allow writing in its sharing mode, because the staged file still holds its
    // writing handle; without that, Windows would refuse the open.
    EXPECT_TRUE(UniqueHandle(CreateFileW(Wide(stagedPath).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         0, nullptr))
                    .Valid());

    EXPECT_EQ(staged.Size(), signedFile.size());
    EXPECT_EQ(staged.PayloadSha512(), Sha512(payload));
    ASSERT_EQ(staged.Verify(trusted), VerifyResult::Verified);
    // No writer is left: a reader that lets nobody write can open it, as starting it does.
    EXPECT_TRUE(UniqueHandle(CreateFileW(Wide(stagedPath).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, 0, nullptr))
                    .Valid());
    // The verification has also cut off the block, so what is left to place or start is the bare
    // payload.
    EXPECT_EQ(ReadBytes(stagedPath), payload);

    const auto placed = staged.PlaceAt(destination);
    ASSERT_TRUE(placed) << placed.Reason();
    EXPECT_EQ(ReadBytes(destination), payload);
    // Placing makes a copy: the staged file is still there and complete afterwards.
    EXPECT_EQ(ReadBytes(stagedPath), payload);
    // The name used beside the folder while placing must be gone once the destination is in place.
    EXPECT_FALSE(Exists(FolderOf(stagedPath) + ".placing"));
  }
  // Not kept: the file and its folder went with the object; the placed copy stays.
  EXPECT_FALSE(Exists(stagedPath));
  EXPECT_FALSE(Exists(FolderOf(stagedPath)));
  EXPECT_EQ(ReadBytes(destination), payload);
}

TEST(StagedFile, TamperedDownloadIsRefusedAndCannotBePlaced) {
  Sandbox dir;
  const Bytes payload = TestPayload(70000);
  Bytes signedFile = SignedBytes(dir, payload, OpensslKey());
  // Byte 100 lies in the payload of 70000 bytes, so the block stays well-formed and its key
  // trusted; only the signature no longer fits.
  signedFile[100] ^= 0x04;
  const std::string destination = dir.File("app-update.exe");
  WriteBytes(destination, Bytes{'o', 'l', 'd'});
  std::string stagedPath;
  {
    platform::StagedFile staged(dir.Dir(), "Setup.exe");
    stagedPath = staged.Path();
    staged.SetHashedLength(payload.size());
    staged.Write({reinterpret_cast<const char*>(signedFile.data()), signedFile.size()});
    const std::vector<Ed25519PublicKey> trusted = {OpensslPublicKey()};
    EXPECT_EQ(staged.Verify(trusted), VerifyResult::BadSignature);
    // Still open for writing, the file cannot be copied to the destination.
    const auto placed = staged.PlaceAt(destination);
    EXPECT_FALSE(placed);
    EXPECT_NE(placed.Reason().find(destination), std::string::npos) << placed.Reason();
    // The refused file is left as it was written, still with its block.
    EXPECT_EQ(ReadBytes(stagedPath), signedFile);
  }
  EXPECT_FALSE(Exists(FolderOf(stagedPath)));
  // After the failed placing the destination keeps its old content; it is neither emptied nor half
  // written.
  EXPECT_EQ(ReadBytes(destination), (Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(Exists(FolderOf(stagedPath) + ".placing"));
}

TEST(StagedFile, KeptFileOutlivesTheObjectAndMissingFolderThrows) {
  Sandbox dir;
  std::string stagedPath;
  {
    platform::StagedFile staged(dir.Dir(), "Setup.msi");
    stagedPath = staged.Path();
    staged.Write({"bytes", 5});
    staged.Flush();
    // Without this call the destructor would remove the file and its folder, as the test of the
    // placing shows.
    staged.Keep();
  }
  EXPECT_EQ(ReadBytes(stagedPath), (Bytes{'b', 'y', 't', 'e', 's'}));
  EXPECT_EQ(stagedPath.substr(stagedPath.rfind('/') + 1), "Setup.msi");
  // The folder in which the private one should be made must exist already; the constructor does
  // not create it.
  EXPECT_THROW({ platform::StagedFile staged(dir.File("missing") + "/", "Setup.exe"); },
               std::runtime_error);
}

// The file keeps the update's own name, so that the system knows it by its extension; a name
// that the system would read otherwise (a folder, a stream, a dropped trailing dot) is "update".
TEST(StagedFile, KeepsAPlainNameOnly) {
  Sandbox dir;
  const struct {
    std::string name;
    const char* staged;
  } cases[] = {
      {"Setup 1.5.exe", "Setup 1.5.exe"},
      {"Ünï.msi", "Ünï.msi"},
      {"x/Setup.exe", "update"},
      {"x\\Setup.exe", "update"},
      {"Setup.exe:x", "update"},
      {"Setup.exe.", "update"},
      {"Setup.exe ", "update"},
      {"", "update"},
      {"a?.exe", "update"},
  };
  for (const auto& c : cases) {
    // The object lives for one round, so its folder is gone before the next name is tried.
    const platform::StagedFile staged(dir.Dir(), c.name);
    EXPECT_EQ(staged.Path().substr(staged.Path().rfind('/') + 1), c.staged) << c.name;
    // The file exists as soon as the object does, before anything is written to it.
    EXPECT_TRUE(Exists(staged.Path())) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The kept copy

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(Wide(folder))))
    names.push_back(PortablePath(entry.path().filename().wstring()));
  // The order in which a folder lists its entries is not fixed; sorted, the names can be compared
  // with a plain list. Subfolders are listed too, so a private folder left behind would show up.
  std::sort(names.begin(), names.end());
  return names;
}

// The access list of `path` as text (SDDL); "" when it cannot be read.
std::string AccessListText(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return "";
  // Stays null if the conversion fails, and the result is then "".
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                       DACL_SECURITY_INFORMATION, &text, nullptr);
  const std::string result = text != nullptr ? PortablePath(text) : "";
  // The system allocated both the text and the descriptor, and the caller has to free them. The
  // text has been copied into the result by now.
  LocalFree(text);
  LocalFree(descriptor);
  return result;
}

// The copy lies in a private folder beside the file and puts the file back as it was, whatever
// the installer did to it; not put back, it goes with its folder. Nothing is left behind.
TEST(KeptCopy, PutsTheFileBackAsItWasOrGoesWithItsFolder) {
  Sandbox dir;
  const Bytes program = TestPayload();
  const Bytes installed = {'n', 'e', 'w'};
  const std::string path = dir.File("OrvoCommand.exe");
  // Each case plays an installer by a function that changes the file while the copy is held, and
  // says whether the copy is then put back.
  const struct {
    const char* what;
    std::function<void()> installer;
    bool restore;
  } cases[] = {
      {"removed", [&] { ASSERT_TRUE(DeleteFileW(Wide(path).c_str())); }, true},
      {"broken",
       [&] {
         WriteBytes(path, {'M', 'Z'});
       },
       true},
      {"replaced", [&] { WriteBytes(path, installed); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round leaves the file in its own state, so the next one starts by writing the original
    // program again.
    WriteBytes(path, program);
    std::string copy;
    {
      platform::KeptCopy kept(path);
      // Taken out of the object because the path is still needed after its end, to see that the
      // folder is gone.
      copy = kept.Path();
      EXPECT_EQ(copy.rfind(dir.Dir() + ".orvo-update-", 0), 0u) << copy;
      EXPECT_TRUE(OnlyTheUserIsLetIn(FolderOf(copy)));
      EXPECT_EQ(ReadBytes(copy), program);
      c.installer();
      if (c.restore) {
        const auto restored = kept.Restore();
        ASSERT_TRUE(restored) << restored.Reason();
        // The copy can be put back once. A second call must fail and name the file instead of
        // reporting success.
        const auto again = kept.Restore();
        EXPECT_FALSE(again);
        EXPECT_NE(again.Reason().find(path), std::string::npos) << again.Reason();
      }
    }
    // Without a call to Restore the end of the object does not touch the file: the installed
    // version stays.
    EXPECT_EQ(ReadBytes(path), c.restore ? program : installed);
    EXPECT_FALSE(Exists(FolderOf(copy)));
    EXPECT_EQ(Entries(dir.Dir()), std::vector<std::string>{"OrvoCommand.exe"});
  }
}

TEST(KeptCopy, RefusesWhatIsNoRegularFileAndLeavesNothing) {
  Sandbox dir;
  ASSERT_TRUE(CreateDirectoryW(Wide(dir.File("folder.exe")).c_str(), nullptr));
  for (const std::string& path : {dir.File("missing.exe"), dir.File("folder.exe")}) {
    // The constructor itself has to throw, so there is no object to use afterwards. Reaching the
    // next statement is the failure.
    try {
      platform::KeptCopy kept(path);
      ADD_FAILURE() << "kept a copy of " << path;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
  // The folder made by the test is the only entry: the refused attempts have left no private
  // folder behind.
  EXPECT_EQ(Entries(dir.Dir()), std::vector<std::string>{"folder.exe"});
}

// The file put back lets in whom it let in before: not only the private folder's owner, and not
// everyone the folder it lies in would let in.
TEST(KeptCopy, TheFilePutBackKeepsItsAccessList) {
  Sandbox dir;
  const std::string path = dir.File("OrvoCommand.exe");
  // Its owner alone; its owner and everyone as a reader. Nothing inherited.
  for (const wchar_t* list : {L"D:P(A;;FA;;;OW)", L"D:P(A;;FA;;;OW)(A;;FRFX;;;WD)"}) {
    WriteBytes(path, TestPayload(1000));
    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(list, SDDL_REVISION_1, &wanted,
                                                                     nullptr));
    // The list found here points into the descriptor, which may therefore be freed only after the
    // list has been set on the file.
    BOOL present = FALSE, defaulted = FALSE;
    PACL entries = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(wanted, &present, &entries, &defaulted));
    // Marking the list as protected keeps out the entries that the sandbox folder would pass on.
    // The file then has just the listed entries, and any inherited one after the restoring would
    // stand out.
    ASSERT_EQ(SetNamedSecurityInfoW(Wide(path).data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, entries, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(wanted);
    // Read back from the file and not taken from the list above, since the system may put the same
    // entries into other words. The later comparisons are then between texts from the same source.
    const std::string before = AccessListText(path);
    SCOPED_TRACE(before);
    // Looks for the entry for everyone in both texts. The first list lacks it and the second has
    // it; if the file disagrees in either case, the system did not store what was set, and the
    // test could show nothing.
    if ((before.find(";WD)") != std::string::npos) !=
        (std::wstring_view(list).find(L";WD)") != std::wstring_view::npos))
      GTEST_SKIP() << "this system keeps no access lists of files (Wine 8 does not)";

    platform::KeptCopy kept(path);
    // The copy carries the original's access list even inside the private folder, so the list is
    // at hand when the original is gone.
    EXPECT_EQ(AccessListText(kept.Path()), before);
    // With the file deleted, no access list is left at the path, so the one found after the
    // restoring must have come with the copy.
    ASSERT_TRUE(DeleteFileW(Wide(path).c_str()));
    const auto restored = kept.Restore();
    ASSERT_TRUE(restored) << restored.Reason();
    EXPECT_EQ(AccessListText(path), before);
  }
}

}  // namespace
