#include "tools/UpdateFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/Commands.h"
#include "tools/FileIo.h"
#include "tools/Keys.h"

namespace publish {

UpdateFileFacts ReadUpdateFile(const std::string& path) {
  // O_NONBLOCK: a FIFO given by mistake must not hang the open; fstat refuses it next.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    throw ToolError(path + " is not a regular file");

  UpdateFileFacts facts;
  facts.size = static_cast<std::uint64_t>(info.st_size);
  const auto blockSize = static_cast<off_t>(platform::kSignatureBlockSize);
  if (info.st_size < blockSize) return facts;
  const off_t payloadSize = info.st_size - blockSize;
  std::array<std::uint8_t, platform::kSignatureBlockSize> tail{};
  ReadAt(fd.get(), path, tail.data(), tail.size(), payloadSize);
  facts.block = platform::ParseSignatureBlock(tail);

  // Streamed in 64 KiB reads: update files can be far larger than what is worth holding.
  platform::Sha512Stream hash;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (off_t offset = 0; offset < payloadSize;) {
    const auto want = static_cast<std::size_t>(
        std::min<off_t>(payloadSize - offset, static_cast<off_t>(buffer.size())));
    ReadAt(fd.get(), path, buffer.data(), want, offset);
    hash.Update({buffer.data(), want});
    offset += static_cast<off_t>(want);
  }
  facts.payloadSha512 = hash.Final();
  return facts;
}

std::optional<std::string> FileSignatureProblem(const std::string& path,
                                                const UpdateFileFacts& facts,
                                                std::span<const platform::Ed25519PublicKey> signers,
                                                std::string_view otherKey) {
  if (!facts.payloadSha512) return path + " is not signed (too short for a block)";
  if (!facts.block) return path + " is not signed (no signature block at its end)";
  if (std::find(signers.begin(), signers.end(), facts.block->publicKey) == signers.end())
    return path + " is signed by " + Hex(facts.block->publicKey) + ", " + std::string(otherKey);
  const std::array<std::uint8_t, 80> message = platform::SignedMessage(*facts.payloadSha512);
  const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
  if (!platform::VerifyEd25519(facts.block->publicKey, text, facts.block->signature))
    return path + ": the signature does not match the content (changed after signing?)";
  return std::nullopt;
}

}  // namespace publish
