#pragma once
// Publisher keys: making a pair, and reading the private key for signing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Signature.h"

namespace publish {

// Checks that `pem` (read from `path`) is an unencrypted Ed25519 private key and returns its
// public key; throws ToolError saying what is wrong with it otherwise.
platform::Ed25519PublicKey CheckSigningKey(std::string_view pem, const std::string& path);

// The keys a launcher trusts, each with the file it came from, so that a signer is named by its
// file too.
struct TrustedKeys {
  std::vector<platform::Ed25519PublicKey> keys;
  std::vector<std::string> files;  // files[i] holds keys[i]

  // "HEX (FILE)" for a key of this set.
  std::string Name(const platform::Ed25519PublicKey& key) const;
};

// Every Ed25519 public key of the PEM files (--trust); throws ToolError for a file that cannot
// be read or holds none.
TrustedKeys LoadTrusted(const std::vector<std::string>& paths);

}  // namespace publish
