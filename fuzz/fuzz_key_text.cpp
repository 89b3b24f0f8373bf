// Key files on arbitrary bytes: trusted public keys, private keys and base64. Every key read
// reads back from the text written for it, and base64 reads only what its writer writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/KeyEncoding.h"
#include "platform/Signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace keys = platform::keys;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const platform::Ed25519PublicKey& key : platform::ParsePublicKeysPem(text)) {
    if (platform::ParsePublicKeysPem(keys::Ed25519PublicKeyPem(key)) != std::vector{key})
      __builtin_trap();
  }

  keys::Ed25519Seed seed;
  const keys::PrivateKeyPem key = keys::ReadPrivateKeyPem(text, seed);
  if (key.kind == platform::SigningKey::Kind::Ed25519) {
    keys::Ed25519Seed again;
    if (keys::ReadPrivateKeyPem(keys::Ed25519PrivateKeyPem(seed), again).kind != key.kind ||
        again.bytes != seed.bytes)
      __builtin_trap();
  }

  if (const auto bytes = keys::DecodeBase64(text)) {
    std::string compact(text);
    std::erase_if(compact, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    if (keys::EncodeBase64(*bytes) != compact) __builtin_trap();
  }
  return 0;
}
