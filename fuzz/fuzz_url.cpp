// SplitURL and the Content-Length reading on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "webupdate/Transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parts = webupdate::SplitURL(text);
  // Nothing is lost or invented: host and path are the text after an optional scheme.
  if (parts.host.size() + parts.objectPath.size() > text.size()) __builtin_trap();
  if (!parts.objectPath.empty() && !parts.host.empty() && parts.objectPath.front() != '/')
    __builtin_trap();
  webupdate::ParseInt32(text);
  return 0;
}
