// Ed25519 keys as text (platform/KeyEncoding.h) on every system: the trusted keys' PEM as
// publishers and attackers may write it, private keys in PKCS#8, base64, and the texts written
// for new keys. The fixtures are RFC 8410's examples (section 10) and variants of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/KeyEncoding.h"
#include "platform/Signature.h"

namespace {

using platform::Ed25519PublicKey;
using platform::SigningKey;
namespace keys = platform::keys;

Ed25519PublicKey KeyOf(const std::string& hex) {
  Ed25519PublicKey key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return key;
}

// RFC 8410's public key, and the one its private key example holds.
const Ed25519PublicKey kRfcKey =
    KeyOf("19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");
const Ed25519PublicKey kCountingKey =
    KeyOf("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const Ed25519PublicKey kRfcSeed =
    KeyOf("d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842");

std::string Pem(const std::string& label, const std::string& body) {
  return "-----BEGIN " + label + "-----\n" + body + "\n-----END " + label + "-----\n";
}

const std::string kRfcBody = "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=";
const std::string kRfcPem = Pem("PUBLIC KEY", kRfcBody);
const std::string kCountingPem =
    Pem("PUBLIC KEY", "MCowBQYDK2VwAyEAAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");

TEST(PublicKeysPem, ReadsEd25519KeysAndSkipsEverythingElse) {
  const std::string begin = "-----BEGIN PUBLIC KEY-----\n";
  const std::string end = "-----END PUBLIC KEY-----\n";
  const struct {
    const char* name;
    std::string text;
    std::vector<Ed25519PublicKey> keys;
  } cases[] = {
      {"an Ed25519 key as OpenSSL writes it", kRfcPem, {kRfcKey}},
      {"two keys, in order, with text around them",
       "trusted:\n" + kCountingPem + "and\n" + kRfcPem + "done\n",
       {kCountingKey, kRfcKey}},
      {"CR LF line ends",
       "-----BEGIN PUBLIC KEY-----\r\n" + kRfcBody + "\r\n-----END PUBLIC KEY-----\r\n",
       {kRfcKey}},
      {"base64 in short lines, blanks, no last line end",
       begin + "MCowBQYDK2VwAyEAGb9E\n  CWmEzf6FQbrBZ9w7 lshQhqowtrbLDFw4rXAxZuE=\t\n" +
           "-----END PUBLIC KEY-----",
       {kRfcKey}},
      {"blanks after the armour lines",
       "-----BEGIN PUBLIC KEY----- \n" + kRfcBody + "\n-----END PUBLIC KEY-----\t\n",
       {kRfcKey}},
      // Other algorithms and damaged DER.
      {"X25519's identifier",
       Pem("PUBLIC KEY", "MCowBQYDK2VuAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE="),
       {}},
      {"a key of 31 bytes",
       Pem("PUBLIC KEY", "MCkwBQYDK2VwAyAAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZg=="),
       {}},
      {"a key of 33 bytes",
       Pem("PUBLIC KEY", "MCswBQYDK2VwAyIAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuEB"),
       {}},
      {"a byte after the key",
       Pem("PUBLIC KEY", "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuEA"),
       {}},
      {"no key at all", Pem("PUBLIC KEY", ""), {}},
      // Base64 that no PEM writer makes.
      {"a letter outside base64",
       Pem("PUBLIC KEY", "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrB!9w7lshQhqowtrbLDFw4rXAxZuE="),
       {}},
      {"padding missing",
       Pem("PUBLIC KEY", "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE"),
       {}},
      {"padding bits set",
       Pem("PUBLIC KEY", "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuF="),
       {}},
      {"base64 after the padding", Pem("PUBLIC KEY", kRfcBody + "AAAA"), {}},
      {"a legacy encryption header",
       Pem("PUBLIC KEY", "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n" + kRfcBody),
       {}},
      // Armour lines missing, doubled or bent.
      {"no END line", begin + kRfcBody + "\n", {}},
      {"no BEGIN line", kRfcBody + "\n" + end, {}},
      {"an END line of another label", begin + kRfcBody + "\n-----END PRIVATE KEY-----\n", {}},
      {"a BEGIN line twice: the block that never ended is skipped",
       begin + kCountingPem,
       {kCountingKey}},
      {"an END line twice", kRfcPem + end, {kRfcKey}},
      {"armour not at a line's start", " " + kRfcPem, {}},
      {"armour in lower case", Pem("public key", kRfcBody), {}},
      {"a private key's block", Pem("PRIVATE KEY", kRfcBody), {}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::ParsePublicKeysPem(c.text), c.keys) << c.name;
}

TEST(PrivateKeyPem, ReadsPkcs8AsOpensslDoes) {
  const struct {
    const char* name;
    std::string pem;
    SigningKey::Kind kind;
    std::string type = {};
    std::optional<Ed25519PublicKey> storedPublicKey = {};
  } cases[] = {
      {"RFC 8410's private key",
       Pem("PRIVATE KEY", "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC"),
       SigningKey::Kind::Ed25519},
      {"version 1 with attributes and the public key",
       Pem("PRIVATE KEY",
           "MHICAQEwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
           "oB8wHQYKKoZIhvcNAQkJFDEPDA1DdXJkbGUgQ2hhaXJzgSEAGb9ECWmEzf6FQbrB\n"
           "Z9w7lshQhqowtrbLDFw4rXAxZuE="),
       SigningKey::Kind::Ed25519, "", kRfcKey},
      {"CR LF line ends",
       "-----BEGIN PRIVATE KEY-----\r\n"
       "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\r\n"
       "-----END PRIVATE KEY-----\r\n",
       SigningKey::Kind::Ed25519},
      {"a public key beside it with unused bits",
       Pem("PRIVATE KEY",
           "MFECAQEwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/"
           "HU++CXqI9EdVhCgSEBGb9ECWmEzf6FQbrBZ9w7"
           "lshQhqowtrbLDFw4rXAxZuE="),
       SigningKey::Kind::Unreadable},
      {"version 2",
       Pem("PRIVATE KEY", "MC4CAQIwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC"),
       SigningKey::Kind::Unreadable},
      {"a seed of 31 bytes",
       Pem("PRIVATE KEY", "MC0CAQAwBQYDK2VwBCEEH9Tuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVg="),
       SigningKey::Kind::Unreadable},
      {"a byte after the key",
       Pem("PRIVATE KEY", "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhCAA=="),
       SigningKey::Kind::Unreadable},
      {"RSA in PKCS#8", Pem("PRIVATE KEY", "MBYCAQAwDQYJKoZIhvcNAQEBBQAEAjAA"),
       SigningKey::Kind::OtherType, "RSA"},
      {"a traditional EC key", Pem("EC PRIVATE KEY", "MAMCAQA="), SigningKey::Kind::OtherType,
       "EC"},
      {"an encrypted key",
       Pem("ENCRYPTED PRIVATE KEY",
           "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC"),
       SigningKey::Kind::Unreadable},
      {"no END line",
       "-----BEGIN PRIVATE KEY-----\n"
       "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n",
       SigningKey::Kind::Unreadable},
      {"a public key only", kRfcPem, SigningKey::Kind::Unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys::Ed25519Seed seed;
    const keys::PrivateKeyPem key = keys::ReadPrivateKeyPem(c.pem, seed);
    EXPECT_EQ(key.kind, c.kind);
    EXPECT_EQ(key.type, c.type);
    EXPECT_EQ(key.storedPublicKey, c.storedPublicKey);
    const Ed25519PublicKey expectedSeed =
        c.kind == SigningKey::Kind::Ed25519 ? kRfcSeed : Ed25519PublicKey{};
    EXPECT_EQ(seed.bytes, expectedSeed);
  }
}

TEST(KeyEncoding, WritesKeysAsOpensslDoesAndReadsThemBack) {
  EXPECT_EQ(keys::Ed25519PublicKeyPem(kRfcKey), kRfcPem);
  EXPECT_EQ(platform::ParsePublicKeysPem(keys::Ed25519PublicKeyPem(kCountingKey)),
            std::vector{kCountingKey});
  keys::Ed25519Seed seed;
  seed.bytes = kRfcSeed;
  const std::string pem = keys::Ed25519PrivateKeyPem(seed);
  EXPECT_EQ(pem,
            Pem("PRIVATE KEY", "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC"));
  keys::Ed25519Seed read;
  EXPECT_EQ(keys::ReadPrivateKeyPem(pem, read).kind, SigningKey::Kind::Ed25519);
  EXPECT_EQ(read.bytes, kRfcSeed);
}

TEST(Base64, ReadsOnlyWhatAWriterMakes) {
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {" Zm\r\n9v\t", "foo"},
      {"Zm9vYg==\n", "foob"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg=", std::nullopt},
      {"Zg", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zh==", std::nullopt},
      {"Zm9=", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Zg=a", std::nullopt},
      {"Zm9v-_", std::nullopt},
      {"Zm9v\v", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto bytes = keys::DecodeBase64(c.text);
    ASSERT_EQ(bytes.has_value(), c.bytes.has_value());
    if (!bytes) continue;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.bytes);
    // What is read is what the writer writes for it, blanks aside.
    std::string compact = c.text;
    std::erase_if(compact,
                  [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; });
    EXPECT_EQ(keys::EncodeBase64(*bytes), compact);
  }
}

}  // namespace
