// sign: appends the signature block to an update file, in place or as a new file.

#include <algorithm>
#include <array>
#include <iostream>

#include "platform/Signature.h"
#include "platform/Text.h"
#include "tools/Commands.h"
#include "tools/FileIo.h"
#include "tools/Keys.h"
#include "tools/Options.h"
#include "webupdate/ReleasePlatform.h"
#include "webupdate/UpdateFileRules.h"

namespace publish {
namespace {

// The 112 bytes are made up of 64 for the Ed25519 signature, 32 for the public key and 16 for the
// magic. The text must be kept in step with platform::kSignatureBlockSize and
// launcher::kSmallestUpdateRun, since it states both as plain numbers.
constexpr const char* kHelp =
    R"(Usage: orvo-publish sign --key KEY.pem FILE [--output OUT] [--platform P]

Signs an update file: appends the 112-byte block (the Ed25519 signature of the magic and the
file's SHA-512, the signer's public key, the magic "OrvoSigEd25519v1") that the launcher
checks before it runs an update. Without --output FILE itself is replaced by the signed file.
A file that is already signed is refused. A signed file of 500000 bytes or less is written with
a warning: the launcher runs only updates larger than that; so is a file that does not look
like a program of --platform when it is given.

Options:
  --key FILE      the Ed25519 private key (PEM, unencrypted), as made by keygen
  --output FILE   write the signed file here and leave FILE as it is
  --platform P    the platform the file is published for (linux-x86_64: an ELF program or a
                  script; windows-x86_64: a PE program or an .msi package)
)";

using platform::File;

// Copies the first `size` bytes of `in` (the whole file, as it was examined) into the output.
void CopyInto(File& in, const std::string& path, std::uint64_t size, OutputFile& out) {
  // Works in pieces of 64 KiB, so memory use does not grow with the file. A size of 150000 is
  // copied as 65536, 65536 and 18928 bytes; a size of 0 copies nothing.
  std::array<char, std::size_t{64} * 1024> buffer{};
  for (std::uint64_t offset = 0; offset < size;) {
    // The minimum is taken in 64 bits before the cast, so the result is at most the buffer's size
    // and fits std::size_t.
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, buffer.size()));
    // The loop counts on ReadAt to deliver all of `want`, because the whole amount is written and
    // the offset moves on by it.
    ReadAt(in, path, buffer.data(), want, offset);
    out.Write(std::string_view(buffer.data(), want));
    offset += want;
  }
}

}  // namespace

int RunSign(Args args) {
  const Options options(args, {{"--key", true}, {"--output"}, {"--platform"}}, "FILE");
  if (options.Help()) {
    std::cout << kHelp;
    return 0;
  }
  const std::string keyPath = options.Get("--key");
  const std::string& file = options.Positional();
  // Decides three things below: the target, whether a symbolic link is followed, and which
  // permissions the result gets.
  const bool inPlace = !options.Has("--output");
  const std::string platform = options.Has("--platform") ? options.Get("--platform") : "";
  // An empty platform means that no program check is wanted; otherwise the name must be known
  // before anything is read.
  if (!platform.empty() && !webupdate::IsKnownPlatform(platform))
    throw ToolError("--platform: \"" + platform + "\" is no platform a launcher is built for");
  const std::string target = inPlace ? file : options.Get("--output");

  const std::string keyPem = ReadWholeFile(keyPath);
  const platform::Ed25519PublicKey signer = CheckSigningKey(keyPem, keyPath);

  // Replacing a symbolic link would leave its target unsigned: in place, only a real file.
  File in(file, {.followLinks = !inPlace});
  // Tested before the general failure so that the user learns what to do about a link.
  if (!in.IsOpen() && in.LastFailure() == File::Failure::SymbolicLink)
    throw ToolError(file + " is a symbolic link; sign its target or use --output");
  if (!in.IsOpen()) throw ToolError("cannot read " + file + ": " + in.Reason());
  const std::optional<File::Status> status = in.GetStatus();
  if (!status || !status->regular) throw ToolError(file + " is not a regular file");
  // This one size governs the head, the tail, the copy and the final count.
  const std::uint64_t size = status->size;

  std::array<char, 8> head{};
  // A file shorter than 8 bytes gives a shorter head, which avoids reading past its end.
  const auto headSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, head.size()));
  ReadAt(in, file, head.data(), headSize, 0);
  const bool looksRight =
      platform.empty() || webupdate::LooksLikeProgramFor(platform, {head.data(), headSize});

  // A second block would be signed over the first and the launcher would never see it.
  if (size >= platform::kSignatureBlockSize) {
    std::array<std::uint8_t, platform::kSignatureBlockSize> tail{};
    ReadAt(in, file, tail.data(), tail.size(), size - tail.size());
    // A file of fewer than 112 bytes has no room for a block, so only larger ones get this far.
    if (platform::ParseSignatureBlock(tail)) throw ToolError(file + " is already signed");
  }

  // Everything up to Commit happens in the temporary file. The content must be copied in full
  // before AppendSignature runs, because the signature covers the file's SHA-512.
  OutputFile out(target);
  CopyInto(in, file, size, out);
  if (const auto appended = platform::AppendSignature(out.TempPath(), keyPem); !appended)
    throw ToolError(appended.Reason());
  // Signing in place keeps the file's own permissions, such as the executable bit; a new file gets
  // the default mode.
  out.SetMode(inPlace ? static_cast<mode_t>(status->permissions) : DefaultFileMode());
  out.Commit();
  std::cout << "signed " << target << " with key " << platform::ToHex(signer) << "\n";
  // Only after success, so that a refusal stays one line.
  const std::uint64_t signedSize = size + platform::kSignatureBlockSize;
  // The size counted is that after signing. With the limit of 500000, an unsigned file of 499888
  // bytes becomes exactly 500000 and is warned about, while 499889 passes.
  if (signedSize <= static_cast<std::uint64_t>(launcher::kSmallestUpdateRun))
    Warn(target + " is " + std::to_string(signedSize) + " bytes signed; the launcher runs only " +
         "updates of more than " + std::to_string(launcher::kSmallestUpdateRun) + " bytes");
  if (!looksRight)
    Warn(file + " does not look like a program for " + platform + " (" +
         std::string(webupdate::ProgramKindFor(platform)) + ")");
  return 0;
}

}  // namespace publish
