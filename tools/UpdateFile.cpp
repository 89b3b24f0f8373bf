/*
 * Reads an update file into a set of facts and turns the result of the signature check into a
 * sentence for the user. ReadUpdateFile must come first, since FileSignatureProblem uses only
 * those facts and never opens the file; the path serves just for its messages. Failure to read
 * throws, whereas a bad signature is returned, so each caller can add its own context.
 */
#include "tools/UpdateFile.h"

#include "platform/Files.h"
#include "platform/Text.h"
#include "tools/Commands.h"
#include "tools/Keys.h"

namespace publish {

UpdateFileFacts ReadUpdateFile(const std::string& path) {
  auto file = platform::ReadSignedFile(path);
  if (!file) throw ToolError(file.Reason());
  UpdateFileFacts facts;
  facts.file = *file;
  // Stays empty when the file is too short for a block or its last bytes do not parse as one.
  if (facts.file.lastBlock) facts.block = platform::ParseSignatureBlock(*facts.file.lastBlock);
  facts.head = platform::ReadFileHead(path, 8).value_or("");
  return facts;
}

std::optional<std::string> FileSignatureProblem(const std::string& path,
                                                const UpdateFileFacts& facts,
                                                std::span<const platform::Ed25519PublicKey> signers,
                                                std::string_view otherKey) {
  if (!facts.file.lastBlock || !facts.file.payloadSha512)
    return path + " is not signed (too short for a block)";
  const platform::VerifyResult result =
      platform::CheckSignature(*facts.file.lastBlock, *facts.file.payloadSha512, signers);
  switch (result) {
    case platform::VerifyResult::Verified:
      return std::nullopt;
    case platform::VerifyResult::BadMagic:
      return path + " is not signed (no signature block at its end)";
    case platform::VerifyResult::UntrustedKey:
      // Needs facts.block to be set, so a file without a parsed block must have ended in an
      // earlier case.
      return path + " is signed by " + platform::ToHex(facts.block->publicKey) + ", " +
             std::string(otherKey);
    case platform::VerifyResult::BadSignature:
      return path + ": the signature does not match the content (changed after signing?)";
    default:
      return path + ": " + platform::Describe(result);
  }
}

}  // namespace publish
