// SplitURL and the whole-number reading (Content-Length, version components) on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/WholeNumber.h"
#include "webupdate/Transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto pieces = webupdate::SplitURL(text);
  // Nothing is lost or invented: host and path are the text after an optional scheme.
  if (pieces.host.size() + pieces.objectPath.size() > text.size()) __builtin_trap();
  if (!pieces.objectPath.empty() && !pieces.host.empty() && pieces.objectPath.front() != '/')
    __builtin_trap();
  // The two blank rules differ in tabs only: what a version reads, a header reads the same.
  const auto header = platform::ParseInt32(text, platform::LeadingBlanks::SpacesAndTabs);
  const auto version = platform::ParseInt32(text, platform::LeadingBlanks::Spaces);
  if (version && header != version) __builtin_trap();
  return 0;
}
