// Feeds arbitrary bytes to the file version reader (PE version resources, ELF notes) and to the
// packaging-metadata text scan.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/FileVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto version = platform::ReadFileVersion(bytes)) {
    (void)platform::FormatFileVersion(*version);
  }
  (void)platform::PackageMetadataVersion(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
