// keygen: a new Ed25519 key pair for signing updates; reading the keys a launcher trusts.

#include "tools/Keys.h"

#include "platform/Text.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <iostream>
#include <optional>

#include "tools/Commands.h"
#include "tools/FileIo.h"
#include "tools/Options.h"

namespace publish {
namespace {

constexpr const char* kHelp = R"(Usage: orvo-publish keygen --private KEY.pem --public KEY.pub.pem

Makes a new Ed25519 key pair. The private key (PEM, unencrypted) is created readable by its
owner only (mode 0600); keep it off the update server. The public key goes into the launcher's
build (ORVO_UPDATE_PUBLIC_KEYS). Existing files are never overwritten.

Options:
  --private FILE   where to write the private key
  --public FILE    where to write the public key
)";

// symlink_status looks at the link itself, so a dangling link counts as existing too. This check
// stops the command before a key is made; CommitNew still refuses a file that appears later.
void RefuseExisting(const std::string& path) {
  std::error_code ignored;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored)))
    throw ToolError(path + " already exists; it is not overwritten");
}

}  // namespace

std::string TrustedKeys::Name(const platform::Ed25519PublicKey& key) const {
  const auto at = std::find(keys.begin(), keys.end(), key);
  // The key's position in keys is also its index in files. A key outside this set gives the index
  // one past the end, for which at() throws std::out_of_range.
  return platform::ToHex(key) + " (" + files.at(static_cast<std::size_t>(at - keys.begin())) + ")";
}

TrustedKeys LoadTrusted(const std::vector<std::string>& paths) {
  TrustedKeys trusted;
  for (const std::string& path : paths) {
    const auto keys = platform::ParsePublicKeysPem(ReadWholeFile(path));
    if (keys.empty()) throw ToolError(path + " holds no Ed25519 public key");
    trusted.keys.insert(trusted.keys.end(), keys.begin(), keys.end());
    // Adds the path once per key to keep files parallel to keys: two keys from a.pem and one from
    // b.pem give a.pem, a.pem, b.pem.
    trusted.files.insert(trusted.files.end(), keys.size(), path);
  }
  return trusted;
}

platform::Ed25519PublicKey CheckSigningKey(std::string_view pem, const std::string& path) {
  if (pem.size() > static_cast<std::size_t>(INT_MAX))
    throw ToolError(path + " is too large to be a key");
  const platform::SigningKey key = platform::ReadSigningKey(pem);
  switch (key.kind) {
    case platform::SigningKey::Kind::Ed25519:
      return key.publicKey;
    case platform::SigningKey::Kind::OtherType:
      throw ToolError(path + " holds a key of type " + key.type + "; signing needs an Ed25519 key");
    case platform::SigningKey::Kind::Unreadable:
      break;
  }
  // The key could not be read at this point; the text is searched only to choose a more precise
  // message.
  if (pem.find("ENCRYPTED") != std::string_view::npos)
    throw ToolError(path + " is encrypted; signing needs a key without a passphrase");
  if (pem.find("-----BEGIN PUBLIC KEY-----") != std::string_view::npos)
    throw ToolError(path + " holds a public key; signing needs the private key");
  throw ToolError(path + " holds no PEM private key");
}

int RunKeygen(Args args) {
  const Options options(args, {{"--private", true}, {"--public", true}});
  if (options.Help()) {
    std::cout << kHelp;
    return 0;
  }
  const std::string privatePath = options.Get("--private");
  const std::string publicPath = options.Get("--public");
  // Compares the spelling only. "a.pem" and "./a.pem" pass, but then the second CommitNew finds
  // the name taken and the private key is removed again.
  if (privatePath == publicPath) throw UsageError("--private and --public name the same file");
  RefuseExisting(privatePath);
  RefuseExisting(publicPath);

  const std::optional<platform::Ed25519KeyPair> pair = platform::GenerateEd25519KeyPair();
  if (!pair) throw ToolError("making the key pair failed");

  // The private key's temporary file is mode 0600 from its creation on, and stays so.
  OutputFile privateOut(privatePath);
  // Both temporaries are completely written before either is committed, so a failed write leaves
  // neither target behind.
  privateOut.Write(pair->privatePem);
  OutputFile publicOut(publicPath);
  publicOut.Write(pair->publicPem);
  // Every OutputFile starts with mode 0600; the public key gets the mode of an ordinary new file
  // instead.
  publicOut.SetMode(DefaultFileMode());
  privateOut.CommitNew();
  try {
    publicOut.CommitNew();
  } catch (const ToolError&) {
    ::unlink(privatePath.c_str());  // a private key without its public file is no pair
    throw;
  }
  std::cout << "public key: " << platform::ToHex(pair->publicKey) << "\n";
  return 0;
}

}  // namespace publish
