// The three version rules on two arbitrary texts (split at the first byte 0).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "webupdate/VersionCompare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto split = text.find('\0');
  const auto installed = text.substr(0, split);
  const auto offered =
      split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  // No version is newer than itself, under any rule.
  if (webupdate::IsNewerStandard(installed, installed) ||
      webupdate::IsNewerString(offered, offered) || webupdate::IsNewerNumber(installed, installed))
    __builtin_trap();
  // Two versions are never both newer than each other.
  if (webupdate::IsNewerStandard(installed, offered) &&
      webupdate::IsNewerStandard(offered, installed))
    __builtin_trap();
  if (webupdate::IsNewerNumber(installed, offered) && webupdate::IsNewerNumber(offered, installed))
    __builtin_trap();
  return 0;
}
