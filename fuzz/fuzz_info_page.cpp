// The info page parser on arbitrary bytes: lines, tag names, values and the eight matches.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "webupdate/InfoPage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = webupdate::SplitLines(text);
  const webupdate::TagNames names{"wuAuthor",   "wuEmail",        "wuClientSideName", "wuDownload",
                                  "wuProduct",  "wuRedirection",  "wuRunParameters",  "",
                                  "wuSize",     "wuSHA512",       "wuExpires",        "wuSignature",
                                  "wuPlatform", "wuRolloutStart", "wuRolloutHours"};
  const auto values = webupdate::ParseInfoLines(lines, names);
  // Every value fits its window.
  if (values.version.size() > 254 || values.download.size() > 254) __builtin_trap();
  return 0;
}
