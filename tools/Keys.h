#pragma once
// Publisher keys: making a pair, and reading the private key for signing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Signature.h"

namespace publish {

// Lower-case hex, two digits a byte: how keys are shown to the publisher.
std::string Hex(std::span<const std::uint8_t> bytes);

// Checks that `pem` (read from `path`) is an unencrypted Ed25519 private key and returns its
// public key; throws ToolError saying what is wrong with it otherwise.
platform::Ed25519PublicKey CheckSigningKey(std::string_view pem, const std::string& path);

}  // namespace publish
