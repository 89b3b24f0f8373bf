// verify: checks a signed file against trusted public keys, leaving the file exactly as it is.
// The launcher's own check (platform::VerifyAndStripSignature) strips the block and changes the
// mode, which a publisher's copy must not suffer; this one only reads.

#include <fcntl.h>
#include <openssl/err.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "platform/Signature.h"
#include "tools/Commands.h"
#include "tools/FileIo.h"
#include "tools/Keys.h"
#include "tools/Options.h"

namespace publish {
namespace {

constexpr const char* kHelp = R"(Usage: orvo-publish verify --trust KEY.pub.pem [--trust ...] FILE

Checks the signature block at the end of FILE the way the launcher does before it runs an
update, without changing FILE. Succeeds when the block is signed by one of the trusted keys and
matches the file's content.

Options:
  --trust FILE   a PEM file with one or more Ed25519 public keys; may be given more than once
)";

std::vector<platform::Ed25519PublicKey> LoadTrusted(const std::vector<std::string>& paths) {
  std::vector<platform::Ed25519PublicKey> trusted;
  for (const std::string& path : paths) {
    const auto keys = platform::ParsePublicKeysPem(ReadWholeFile(path));
    if (keys.empty()) throw ToolError(path + " holds no Ed25519 public key");
    trusted.insert(trusted.end(), keys.begin(), keys.end());
  }
  return trusted;
}

// SHA-512 of the first `length` bytes of the file, read in pieces.
std::array<std::uint8_t, 64> HashPrefix(int fd, const std::string& path, off_t length) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1)
    throw ToolError("SHA-512 is not available");
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (off_t offset = 0; offset < length;) {
    const auto want = static_cast<std::size_t>(
        std::min<off_t>(length - offset, static_cast<off_t>(buffer.size())));
    ReadAt(fd, path, buffer.data(), want, offset);
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), want) != 1) throw ToolError("SHA-512 failed");
    offset += static_cast<off_t>(want);
  }
  std::array<std::uint8_t, 64> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size())
    throw ToolError("SHA-512 failed");
  return digest;
}

bool SignatureMatches(const platform::SignatureBlock& block,
                      const std::array<std::uint8_t, 80>& message) {
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, block.publicKey.data(),
                                          block.publicKey.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // Pure Ed25519 (RFC 8032): no digest is named, the whole message goes in one call.
  const bool good = key && ctx &&
                    EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), block.signature.data(), block.signature.size(),
                                     message.data(), message.size()) == 1;
  ERR_clear_error();
  return good;
}

}  // namespace

int RunVerify(Args args) {
  const Options options(args, {{"--trust", true, true}}, "FILE");
  if (options.Help()) {
    std::cout << kHelp;
    return 0;
  }
  const auto trusted = LoadTrusted(options.GetAll("--trust"));
  const std::string file = options.Positional();

  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) throw ToolError("cannot read " + file + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    throw ToolError(file + " is not a regular file");

  const auto blockSize = static_cast<off_t>(platform::kSignatureBlockSize);
  if (info.st_size < blockSize) throw ToolError(file + " is not signed (too short for a block)");
  std::array<std::uint8_t, platform::kSignatureBlockSize> tail{};
  ReadAt(fd.get(), file, tail.data(), tail.size(), info.st_size - blockSize);
  const auto block = platform::ParseSignatureBlock(tail);
  if (!block) throw ToolError(file + " is not signed (no signature block at its end)");

  if (std::find(trusted.begin(), trusted.end(), block->publicKey) == trusted.end())
    throw ToolError(file + " is signed by " + Hex(block->publicKey) +
                    ", a key that is not trusted");
  const auto digest = HashPrefix(fd.get(), file, info.st_size - blockSize);
  if (!SignatureMatches(*block, platform::SignedMessage(digest)))
    throw ToolError(file + ": the signature does not match the content (changed after signing?)");

  std::cout << "verified: signed by " << Hex(block->publicKey) << "\n";
  return 0;
}

}  // namespace publish
