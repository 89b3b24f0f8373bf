#pragma once
// A signed update file as the publisher serves it, read once and never changed: the check that
// `verify` makes, and the facts that `page` states about the file.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Signature.h"

namespace publish {

struct UpdateFileFacts {
  platform::SignedFile file;                      // size, last block, payload hash
  std::optional<platform::SignatureBlock> block;  // nullopt: no block at the file's end
  std::string head;                               // the file's first bytes (up to 8)
};

// Reads a regular file without changing it (a symbolic link is followed, as a web server
// would); throws ToolError when it cannot be read or is not a regular file.
UpdateFileFacts ReadUpdateFile(const std::string& path);

// Why `facts` (of the file at `path`) is not signed by one of `signers` over its content, or
// nullopt when it is: the launcher's own check, put into words. `otherKey` ends the sentence for
// a block made by another key, e.g. "a key that is not trusted".
std::optional<std::string> FileSignatureProblem(const std::string& path,
                                                const UpdateFileFacts& facts,
                                                std::span<const platform::Ed25519PublicKey> signers,
                                                std::string_view otherKey);

}  // namespace publish
