// Tests of the update signature: parsing, signing, in-place verification and OpenSSL interop.

#include "platform/BackgroundSha512.h"
#include "platform/Signature.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace {

namespace fs = std::filesystem;
using platform::Ed25519PublicKey;
using platform::kSignatureBlockSize;
using platform::VerifyResult;
using Bytes = std::vector<std::uint8_t>;

using SandboxDir = testsupport::Sandbox;

using testsupport::KeyType;
using testsupport::TestKey;

const TestKey& KeyA() {
  static const TestKey key = TestKey::Generate();
  return key;
}
const TestKey& KeyB() {
  static const TestKey key = TestKey::Generate();
  return key;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}
void WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

Bytes ReadFile(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return {};
  Bytes bytes(static_cast<std::size_t>(size));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

// A payload longer than one 64 KiB read chunk, and not a multiple of it.
Bytes TestPayload(std::size_t size = 3 * 65536 + 12345) {
  Bytes payload(size);
  std::uint32_t state = 12345;
  for (auto& byte : payload) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return payload;
}

std::array<std::uint8_t, 64> Sha512(const Bytes& data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha512(), nullptr);
  return digest;
}

// The signed file (payload || block) made by AppendSignature.
Bytes SignedBytes(const SandboxDir& dir, const Bytes& payload, const TestKey& key) {
  const std::string path = dir.File("signing-scratch");
  WriteFile(path, payload);
  const auto appended = platform::AppendSignature(path, key.privatePem);
  EXPECT_TRUE(appended) << appended.Reason();
  Bytes result = ReadFile(path);
  fs::remove(path);
  return result;
}

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<Ed25519PublicKey> Trust(std::initializer_list<const TestKey*> keys) {
  std::vector<Ed25519PublicKey> result;
  for (const TestKey* key : keys)
    result.push_back(key->publicKey);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Parsing

TEST(SignatureBlock, ParsesOnlyExactSizeWithMagic) {
  Bytes block(kSignatureBlockSize);
  for (std::size_t i = 0; i < 96; ++i)
    block[i] = static_cast<std::uint8_t>(i);
  std::copy(platform::kSignatureMagic.begin(), platform::kSignatureMagic.end(), block.begin() + 96);

  const auto parsed = platform::ParseSignatureBlock(block);
  ASSERT_TRUE(parsed.has_value());
  for (std::size_t i = 0; i < 64; ++i)
    EXPECT_EQ(parsed->signature[i], i);
  for (std::size_t i = 0; i < 32; ++i)
    EXPECT_EQ(parsed->publicKey[i], 64 + i);

  Bytes longer = block;
  longer.push_back(0);
  EXPECT_FALSE(platform::ParseSignatureBlock(longer).has_value());
  EXPECT_FALSE(platform::ParseSignatureBlock(std::span(block).first(111)).has_value());
  EXPECT_FALSE(platform::ParseSignatureBlock({}).has_value());
  for (std::size_t i = 96; i < kSignatureBlockSize; ++i) {
    Bytes broken = block;
    broken[i] ^= 0x01;
    EXPECT_FALSE(platform::ParseSignatureBlock(broken).has_value()) << "magic byte " << i;
  }
}

TEST(SignatureBlock, SignedMessageIsMagicThenHash) {
  const auto digest = Sha512(TestPayload(100));
  const auto message = platform::SignedMessage(digest);
  EXPECT_EQ(std::string(message.begin(), message.begin() + 16), "OrvoSigEd25519v1");
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), message.begin() + 16));
}

TEST(SignatureBlock, DescribeGivesDistinctTexts) {
  std::set<std::string> texts;
  for (VerifyResult result :
       {VerifyResult::Verified, VerifyResult::CannotOpen, VerifyResult::NotRegularFile,
        VerifyResult::TooShort, VerifyResult::BadMagic, VerifyResult::UntrustedKey,
        VerifyResult::BadSignature, VerifyResult::IoError}) {
    const std::string text = platform::Describe(result);
    EXPECT_FALSE(text.empty());
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), 8u);
}

TEST(PublicKeysPem, KeepsOnlyEd25519KeysInOrder) {
  const TestKey rsa = TestKey::Generate(KeyType::kRsa2048);
  const std::string text = "some words before\n" + KeyA().publicPem + rsa.publicPem +
                           "text between\n" + KeyA().privatePem + KeyB().publicPem + "trailer\n";
  const auto keys = platform::ParsePublicKeysPem(text);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], KeyA().publicKey);
  EXPECT_EQ(keys[1], KeyB().publicKey);
}

TEST(PublicKeysPem, SkipsAnUnreadableBlockAndReadsOn) {
  std::string broken = KeyA().publicPem;
  broken.replace(broken.find('\n') + 5, 4, "!!!!");  // not base64
  std::string badDer =
      "-----BEGIN PUBLIC KEY-----\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n-----END PUBLIC "
      "KEY-----\n";
  const auto keys = platform::ParsePublicKeysPem(broken + badDer + KeyB().publicPem);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], KeyB().publicKey);
}

TEST(PublicKeysPem, EmptyAndGarbageGiveNothing) {
  EXPECT_TRUE(platform::ParsePublicKeysPem("").empty());
  EXPECT_TRUE(platform::ParsePublicKeysPem("no keys here").empty());
  EXPECT_TRUE(platform::ParsePublicKeysPem("-----BEGIN PUBLIC KEY-----\n").empty());
  EXPECT_TRUE(platform::ParsePublicKeysPem(KeyA().privatePem).empty());
}

TEST(PublicKeysPem, EncryptedHeaderNeverPrompts) {
  // A legacy "Proc-Type: ENCRYPTED" block would make OpenSSL's default callback ask on the tty.
  std::string text = KeyA().publicPem;
  text.insert(text.find('\n') + 1,
              "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n");
  const auto keys = platform::ParsePublicKeysPem(text + KeyB().publicPem);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], KeyB().publicKey);
}

TEST(PublicKeysPem, LoadsFromFile) {
  SandboxDir dir;
  WriteText(dir.File("keys.pem"), KeyA().publicPem + KeyB().publicPem);
  const auto keys = platform::LoadPublicKeysPemFile(dir.File("keys.pem"));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], KeyA().publicKey);
  EXPECT_EQ(keys[1], KeyB().publicKey);
  EXPECT_TRUE(platform::LoadPublicKeysPemFile(dir.File("missing.pem")).empty());
}

// ---------------------------------------------------------------------------------------------
// Signing

TEST(AppendSignature, AppendsTheBlock) {
  SandboxDir dir;
  const Bytes payload = TestPayload();
  const Bytes signedFile = SignedBytes(dir, payload, KeyA());
  ASSERT_EQ(signedFile.size(), payload.size() + kSignatureBlockSize);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), signedFile.begin()));
  const auto block = platform::ParseSignatureBlock(std::span(signedFile).last(kSignatureBlockSize));
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->publicKey, KeyA().publicKey);
}

TEST(AppendSignature, RejectsBadKeysAndLeavesTheFile) {
  SandboxDir dir;
  const std::string path = dir.File("payload");
  const Bytes payload = TestPayload(1000);
  WriteFile(path, payload);

  // An encrypted private key: unreadable without prompting.
  const std::string encrypted = TestKey::Generate(KeyType::kEd25519, "secret").privatePem;
  ASSERT_NE(encrypted.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
  const TestKey rsa = TestKey::Generate(KeyType::kRsa2048);
  for (const std::string& pem :
       {std::string(), std::string("garbage"), KeyA().publicPem, encrypted, rsa.privatePem}) {
    const auto appended = platform::AppendSignature(path, pem);
    EXPECT_FALSE(appended);
    EXPECT_FALSE(appended.Reason().empty());
    EXPECT_EQ(appended.Reason().find('\n'), std::string::npos) << appended.Reason();
    EXPECT_EQ(ReadFile(path), payload);
  }
}

TEST(AppendSignature, RejectsMissingFileFolderAndSymlink) {
  SandboxDir dir;
  WriteFile(dir.File("target"), TestPayload(10));
  fs::create_symlink(dir.File("target"), dir.File("link"));
  fs::create_directory(dir.File("folder"));
  for (const char* name : {"missing", "link", "folder"}) {
    const auto appended = platform::AppendSignature(dir.File(name), KeyA().privatePem);
    EXPECT_FALSE(appended) << name;
    EXPECT_FALSE(appended.Reason().empty());
  }
  EXPECT_EQ(ReadFile(dir.File("target")), TestPayload(10));
}

// ---------------------------------------------------------------------------------------------
// Verification

TEST(VerifyAndStrip, ValidFileIsStrippedAndExecutable) {
  SandboxDir dir;
  const std::string path = dir.File("update");
  const Bytes payload = TestPayload();
  WriteFile(path, SignedBytes(dir, payload, KeyA()));
  ::chmod(path.c_str(), 0600);
  const auto trusted = Trust({&KeyB(), &KeyA()});
  ASSERT_EQ(platform::VerifyAndStripSignature(path, trusted), VerifyResult::Verified);
  EXPECT_EQ(ReadFile(path), payload);
  EXPECT_EQ(ModeOf(path), 0755u);
}

TEST(VerifyAndStrip, EmptyPayloadOfExactlyOneBlockVerifies) {
  SandboxDir dir;
  const std::string path = dir.File("update");
  const Bytes signedFile = SignedBytes(dir, {}, KeyA());
  ASSERT_EQ(signedFile.size(), kSignatureBlockSize);
  WriteFile(path, signedFile);
  const auto trusted = Trust({&KeyA()});
  ASSERT_EQ(platform::VerifyAndStripSignature(path, trusted), VerifyResult::Verified);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(ModeOf(path), 0755u);
}

// Every failure: the given result, the content as it was, no execute bit.
struct FailureCase {
  const char* name;
  std::function<Bytes(const SandboxDir&)> content;
  std::vector<Ed25519PublicKey> trusted;
  VerifyResult expected;
};

Bytes Flip(Bytes bytes, std::size_t fromEnd, std::uint8_t mask = 0x01) {
  bytes[bytes.size() - fromEnd] ^= mask;
  return bytes;
}

std::vector<FailureCase> FailureCases() {
  const auto a = Trust({&KeyA()});
  const auto signedA = [](const SandboxDir& dir) {
    return SignedBytes(dir, TestPayload(), KeyA());
  };
  const std::size_t block = kSignatureBlockSize;
  Bytes garbage(block);
  for (std::size_t i = 0; i < block; ++i)
    garbage[i] = static_cast<std::uint8_t>(i * 7 + 3);
  Bytes garbageWithMagic = garbage;
  std::copy(platform::kSignatureMagic.begin(), platform::kSignatureMagic.end(),
            garbageWithMagic.begin() + 96);
  Bytes garbageWithKeyA = garbageWithMagic;
  std::copy(KeyA().publicKey.begin(), KeyA().publicKey.end(), garbageWithKeyA.begin() + 64);

  return {
      {"payload first byte flipped",
       [=](const SandboxDir& d) {
         Bytes b = signedA(d);
         b[0] ^= 0x80;
         return b;
       },
       a, VerifyResult::BadSignature},
      {"payload last byte flipped",
       [=](const SandboxDir& d) { return Flip(signedA(d), block + 1); }, a,
       VerifyResult::BadSignature},
      {"payload byte at chunk edge flipped",
       [=](const SandboxDir& d) {
         Bytes b = signedA(d);
         b[65536] ^= 0x10;
         return b;
       },
       a, VerifyResult::BadSignature},
      {"payload first byte removed",
       [=](const SandboxDir& d) {
         Bytes b = signedA(d);
         b.erase(b.begin());
         return b;
       },
       a, VerifyResult::BadSignature},
      {"signature first byte flipped", [=](const SandboxDir& d) { return Flip(signedA(d), block); },
       a, VerifyResult::BadSignature},
      {"signature last byte flipped",
       [=](const SandboxDir& d) { return Flip(signedA(d), block - 63, 0x40); }, a,
       VerifyResult::BadSignature},
      {"key flipped", [=](const SandboxDir& d) { return Flip(signedA(d), block - 64); }, a,
       VerifyResult::UntrustedKey},
      {"key flipped, flipped key trusted too",
       [=](const SandboxDir& d) { return Flip(signedA(d), block - 64); },
       [&] {
         auto keys = a;
         Ed25519PublicKey flipped = KeyA().publicKey;
         flipped[0] ^= 0x01;
         keys.push_back(flipped);
         return keys;
       }(),
       VerifyResult::BadSignature},
      {"key swapped for another trusted key",
       [=](const SandboxDir& d) {
         Bytes b = SignedBytes(d, TestPayload(), KeyB());
         std::copy(KeyA().publicKey.begin(), KeyA().publicKey.end(), b.end() - 48);
         return b;
       },
       a, VerifyResult::BadSignature},
      {"magic first byte flipped", [=](const SandboxDir& d) { return Flip(signedA(d), 16); }, a,
       VerifyResult::BadMagic},
      {"magic last byte flipped", [=](const SandboxDir& d) { return Flip(signedA(d), 1); }, a,
       VerifyResult::BadMagic},
      {"block truncated by one byte",
       [=](const SandboxDir& d) {
         Bytes b = signedA(d);
         b.pop_back();
         return b;
       },
       a, VerifyResult::BadMagic},
      {"bytes appended after the block",
       [=](const SandboxDir& d) {
         Bytes b = signedA(d);
         b.insert(b.end(), {'x', 'y', 'z'});
         return b;
       },
       a, VerifyResult::BadMagic},
      {"payload only, no block", [](const SandboxDir&) { return TestPayload(); }, a,
       VerifyResult::BadMagic},
      {"valid signature by an untrusted key",
       [](const SandboxDir& d) { return SignedBytes(d, TestPayload(), KeyB()); }, a,
       VerifyResult::UntrustedKey},
      {"empty trusted list", signedA, {}, VerifyResult::UntrustedKey},
      {"empty file", [](const SandboxDir&) { return Bytes(); }, a, VerifyResult::TooShort},
      {"one byte short of a block", [=](const SandboxDir&) { return Bytes(block - 1, 0x55); }, a,
       VerifyResult::TooShort},
      {"112 garbage bytes", [=](const SandboxDir&) { return garbage; }, a, VerifyResult::BadMagic},
      {"112 garbage bytes with magic", [=](const SandboxDir&) { return garbageWithMagic; }, a,
       VerifyResult::UntrustedKey},
      {"112 garbage bytes with magic and trusted key",
       [=](const SandboxDir&) { return garbageWithKeyA; }, a, VerifyResult::BadSignature},
      {"empty payload signed, one payload byte added",
       [](const SandboxDir& d) {
         Bytes b = SignedBytes(d, {}, KeyA());
         b.insert(b.begin(), 0x00);
         return b;
       },
       a, VerifyResult::BadSignature},
  };
}

TEST(VerifyAndStrip, FailuresLeaveContentAndRemoveExecuteBit) {
  for (const FailureCase& c : FailureCases()) {
    for (mode_t initialMode : {0755u, 0644u}) {
      SCOPED_TRACE(std::string(c.name) + (initialMode == 0755u ? " (was 0755)" : " (was 0644)"));
      SandboxDir dir;
      const std::string path = dir.File("update");
      const Bytes content = c.content(dir);
      WriteFile(path, content);
      ASSERT_EQ(::chmod(path.c_str(), initialMode), 0);
      EXPECT_EQ(platform::VerifyAndStripSignature(path, c.trusted), c.expected);
      EXPECT_EQ(ReadFile(path), content);
      EXPECT_EQ(ModeOf(path) & 0111, 0u);
      EXPECT_EQ(ModeOf(path), initialMode & ~0111u);
    }
  }
}

TEST(VerifyAndStrip, SymlinkIsNotFollowed) {
  SandboxDir dir;
  const Bytes signedFile = SignedBytes(dir, TestPayload(), KeyA());
  WriteFile(dir.File("target"), signedFile);
  ASSERT_EQ(::chmod(dir.File("target").c_str(), 0644), 0);
  fs::create_symlink(dir.File("target"), dir.File("link"));
  const auto trusted = Trust({&KeyA()});
  EXPECT_EQ(platform::VerifyAndStripSignature(dir.File("link"), trusted), VerifyResult::CannotOpen);
  EXPECT_EQ(ReadFile(dir.File("target")), signedFile);
  EXPECT_EQ(ModeOf(dir.File("target")), 0644u);
  EXPECT_TRUE(fs::is_symlink(dir.File("link")));
}

TEST(VerifyAndStrip, FolderFifoAndMissingFile) {
  SandboxDir dir;
  const auto trusted = Trust({&KeyA()});
  fs::create_directory(dir.File("folder"));
  EXPECT_EQ(platform::VerifyAndStripSignature(dir.File("folder"), trusted),
            VerifyResult::NotRegularFile);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(platform::VerifyAndStripSignature(dir.File("fifo"), trusted),
            VerifyResult::NotRegularFile);
  EXPECT_EQ(platform::VerifyAndStripSignature(dir.File("missing"), trusted),
            VerifyResult::CannotOpen);
  EXPECT_FALSE(fs::exists(dir.File("missing")));
  // A symbolic link to a folder is refused as a link.
  fs::create_directory_symlink(dir.File("folder"), dir.File("folder-link"));
  EXPECT_EQ(platform::VerifyAndStripSignature(dir.File("folder-link"), trusted),
            VerifyResult::CannotOpen);
}

TEST(VerifyAndStrip, ReadOnlyFileLosesExecuteBit) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens read-only files for writing";
  SandboxDir dir;
  const std::string path = dir.File("update");
  const Bytes signedFile = SignedBytes(dir, TestPayload(), KeyA());
  WriteFile(path, signedFile);
  ASSERT_EQ(::chmod(path.c_str(), 0555), 0);
  const auto trusted = Trust({&KeyA()});
  EXPECT_EQ(platform::VerifyAndStripSignature(path, trusted), VerifyResult::CannotOpen);
  EXPECT_EQ(ReadFile(path), signedFile);
  EXPECT_EQ(ModeOf(path), 0444u);
}

TEST(VerifyAndStrip, SecondVerificationOfStrippedFileFails) {
  SandboxDir dir;
  const std::string path = dir.File("update");
  WriteFile(path, SignedBytes(dir, TestPayload(), KeyA()));
  const auto trusted = Trust({&KeyA()});
  ASSERT_EQ(platform::VerifyAndStripSignature(path, trusted), VerifyResult::Verified);
  EXPECT_EQ(platform::VerifyAndStripSignature(path, trusted), VerifyResult::BadMagic);
  EXPECT_EQ(ReadFile(path), TestPayload());
  EXPECT_EQ(ModeOf(path), 0644u);
}

// ---------------------------------------------------------------------------------------------
// Interop with the openssl command line

TEST(OpensslInterop, CommandLineSignatureVerifies) {
  SandboxDir dir;
  WriteText(dir.File("key.pem"), KeyA().privatePem);
  const Bytes payload = TestPayload();
  const auto message = platform::SignedMessage(Sha512(payload));
  WriteFile(dir.File("msg"), Bytes(message.begin(), message.end()));
  ASSERT_EQ(RunCommand("openssl pkeyutl -sign -rawin -inkey '" + dir.File("key.pem") + "' -in '" +
                       dir.File("msg") + "' -out '" + dir.File("sig") + "'"),
            0);
  const Bytes signature = ReadFile(dir.File("sig"));
  ASSERT_EQ(signature.size(), 64u);

  Bytes file = payload;
  file.insert(file.end(), signature.begin(), signature.end());
  file.insert(file.end(), KeyA().publicKey.begin(), KeyA().publicKey.end());
  file.insert(file.end(), platform::kSignatureMagic.begin(), platform::kSignatureMagic.end());
  // Ed25519 is deterministic: AppendSignature gives the very same bytes.
  EXPECT_EQ(SignedBytes(dir, payload, KeyA()), file);

  WriteFile(dir.File("update"), file);
  const auto trusted = Trust({&KeyA()});
  ASSERT_EQ(platform::VerifyAndStripSignature(dir.File("update"), trusted), VerifyResult::Verified);
  EXPECT_EQ(ReadFile(dir.File("update")), payload);
  EXPECT_EQ(ModeOf(dir.File("update")), 0755u);
}

TEST(OpensslInterop, CommandLineVerifiesOurSignature) {
  SandboxDir dir;
  const Bytes payload = TestPayload(5000);
  const Bytes signedFile = SignedBytes(dir, payload, KeyA());
  const auto message = platform::SignedMessage(Sha512(payload));
  WriteFile(dir.File("msg"), Bytes(message.begin(), message.end()));
  WriteFile(dir.File("sig"), Bytes(signedFile.end() - 112, signedFile.end() - 48));
  WriteText(dir.File("pub.pem"), KeyA().publicPem);
  EXPECT_EQ(
      RunCommand("openssl pkeyutl -verify -rawin -pubin -inkey '" + dir.File("pub.pem") +
                 "' -in '" + dir.File("msg") + "' -sigfile '" + dir.File("sig") + "' > /dev/null"),
      0);
}

TEST(OpensslInterop, ReadsKeyFromPkeyPubout) {
  SandboxDir dir;
  WriteText(dir.File("key.pem"), TestKey::Generate().privatePem);
  ASSERT_EQ(RunCommand("openssl pkey -in '" + dir.File("key.pem") + "' -pubout -out '" +
                       dir.File("pub.pem") + "'"),
            0);
  const auto keys = platform::LoadPublicKeysPemFile(dir.File("pub.pem"));
  ASSERT_EQ(keys.size(), 1u);

  // The key read back is the signer's: a file signed with the private key verifies with it.
  const Bytes privateKey = ReadFile(dir.File("key.pem"));
  const std::string privatePem(privateKey.begin(), privateKey.end());
  const std::string path = dir.File("update");
  WriteFile(path, TestPayload(777));
  const auto appended = platform::AppendSignature(path, privatePem);
  ASSERT_TRUE(appended) << appended.Reason();
  const Bytes signedFile = ReadFile(path);
  const auto block = platform::ParseSignatureBlock(std::span(signedFile).last(kSignatureBlockSize));
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->publicKey, keys[0]);
  EXPECT_EQ(platform::VerifyAndStripSignature(path, keys), VerifyResult::Verified);
}

}  // namespace

namespace {

// The download's hash runs on a worker thread: whatever the sizes of the pieces handed to it,
// the digest is OpenSSL's own of the whole, and a digest of nothing is that of the empty text.
TEST(BackgroundSha512, DigestEqualsOpenSslsWhateverThePieces) {
  const std::size_t block = 256 * 1024;
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, 5 * block + 12345}) {
    SCOPED_TRACE(size);
    const Bytes data = TestPayload(size);
    platform::BackgroundSha512 hash;
    std::size_t offset = 0;
    for (std::size_t piece = 1; offset < data.size(); piece = piece * 7 % 70001 + 1) {
      const std::size_t n = std::min(piece, data.size() - offset);
      hash.Update({data.data() + offset, n});
      offset += n;
    }
    EXPECT_EQ(hash.Final(), Sha512(data));
  }
}

}  // namespace
