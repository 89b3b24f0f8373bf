// The signed release statement's readers on arbitrary text: the time, the size, the hex digits,
// the rollout, and the canonical message built from the values a page can carry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "webupdate/ReleasePage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A time that reads back formats to the very same text: one spelling per instant.
  if (const auto time = webupdate::ParseUtcTime(text))
    if (webupdate::FormatUtcTime(*time) != text) __builtin_trap();
  // A size is decimal digits only (leading zeros allowed: the text is signed as written).
  if (const auto bytes = webupdate::ParseSize(text))
    if (*bytes < 1 || text.find_first_not_of("0123456789") != std::string_view::npos ||
        !text.ends_with(std::to_string(*bytes)))
      __builtin_trap();
  if (const auto digest = webupdate::FromHex<64>(text))
    if (webupdate::ToHex(*digest) != text) __builtin_trap();
  const std::string value(text.substr(0, 254));
  const webupdate::ReleaseStatement statement{value, value, value, value, value,
                                              value, value, value, value, value};
  // The format follows the platform: the current one with it, the first one without.
  const std::string message = webupdate::CanonicalMessage(statement);
  if (!message.starts_with(value.empty() ? webupdate::kReleaseMagicV1 : webupdate::kReleaseMagic))
    __builtin_trap();
  // A rollout is either none, malformed with a reason, or one whose share lies in 0..1.
  if (const auto rollout = webupdate::ParseRollout(statement); !rollout) {
    if (rollout.Reason().empty()) __builtin_trap();
  } else if (*rollout) {
    const double share = webupdate::RolloutShare(**rollout, webupdate::UtcNow());
    if (share < 0.0 || share > 1.0) __builtin_trap();
  }
  return 0;
}
