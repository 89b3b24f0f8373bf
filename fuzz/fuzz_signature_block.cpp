// libFuzzer target: the signature block parser and the public-key PEM parser on any bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/Signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  // The data as the block itself, and its last 112 bytes as a file's trailing block.
  const auto whole = platform::ParseSignatureBlock(bytes);
  if (whole && size != platform::kSignatureBlockSize) __builtin_trap();
  if (size >= platform::kSignatureBlockSize)
    (void)platform::ParseSignatureBlock(bytes.last(platform::kSignatureBlockSize));

  // The data as PEM text: never more keys than "BEGIN" lines.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto keys = platform::ParsePublicKeysPem(text);
  std::size_t begins = 0;
  for (std::size_t at = text.find("-----BEGIN"); at != std::string_view::npos;
       at = text.find("-----BEGIN", at + 1))
    ++begins;
  if (keys.size() > begins) __builtin_trap();
  return 0;
}
