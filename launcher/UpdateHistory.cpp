/*
 * Turns the launcher's remembered state into text and back, and works out how long a failed
 * release must wait. Parse and Serialize share one line format, so a change to either needs the
 * matching change in the other. The failure list runs from oldest to newest: RecordFailure
 * appends, Serialize keeps the order, and both trims drop from the front. WaitsUntil derives the
 * wait from the stored count and time alone, so nothing here reads a clock or touches a file.
 */
#include "launcher/UpdateHistory.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace launcher {
namespace {

// Compared with the whole first line, so changing it makes existing state files read as no
// history.
constexpr std::string_view kHeader = "OrvoLauncherState/1";

bool IsSha512Hex(const std::string& text) {
  return text.size() == 128 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The number must fill the whole word: "12x" gives nullopt, and so does the empty word left by a
// line that is too short.
template <typename Number>
std::optional<Number> ReadNumber(const std::string& text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

UpdateHistory UpdateHistory::Parse(const std::string& text) {
  UpdateHistory history;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kHeader) return history;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, first, second, third;
    words >> kind >> first >> second >> third;
    if (kind == "draw") {
      const auto draw = ReadNumber<double>(first);
      // A "nan" parses as a double but fails both comparisons, so it is dropped too.
      if (draw && *draw >= 0.0 && *draw < 1.0) history.draw_ = *draw;
    } else if (kind == "failed") {
      const auto at = ReadNumber<std::int64_t>(second);
      const auto count = ReadNumber<int>(third);
      // A count below 1 would make the shift in WaitsUntil negative.
      if (IsSha512Hex(first) && at && count && *count > 0)
        history.failures_.push_back({first, *at, *count});
    }
  }
  if (history.failures_.size() > kRemembered)
    history.failures_.erase(history.failures_.begin(),
                            history.failures_.end() - static_cast<std::ptrdiff_t>(kRemembered));
  return history;
}

std::string UpdateHistory::Serialize() const {
  std::string text(kHeader);
  text += "\n";
  if (draw_) {
    char number[64];
    // Without a precision, to_chars writes the shortest form that reads back as exactly the same
    // double, so the draw survives each save.
    const auto end = std::to_chars(number, number + sizeof number, *draw_).ptr;
    text += "draw " + std::string(number, end) + "\n";
  }
  for (const Failure& failure : failures_)
    text += "failed " + failure.sha512 + " " + std::to_string(failure.lastFailure) + " " +
            std::to_string(failure.failures) + "\n";
  return text;
}

std::optional<std::chrono::sys_seconds> UpdateHistory::WaitsUntil(
    const std::string& sha512, std::chrono::sys_seconds now) const {
  const auto found = std::find_if(failures_.begin(), failures_.end(),
                                  [&](const Failure& f) { return f.sha512 == sha512; });
  if (found == failures_.end()) return std::nullopt;
  // 1, 2, 4, ... hours; the doubling stops long before it could overflow.
  const int doublings = std::min(found->failures - 1, 16);
  // Three failures give 1 h * 4 = 4 hours; the ninth would give 256 hours and is cut to 168.
  const auto wait =
      std::min<std::chrono::seconds>(kFirstWait * (std::int64_t{1} << doublings), kLongestWait);
  const std::chrono::sys_seconds until{std::chrono::seconds(found->lastFailure) + wait};
  if (now >= until) return std::nullopt;
  return until;
}

void UpdateHistory::RecordFailure(const std::string& sha512, std::chrono::sys_seconds now) {
  const auto found = std::find_if(failures_.begin(), failures_.end(),
                                  [&](const Failure& f) { return f.sha512 == sha512; });
  Failure failure{sha512, now.time_since_epoch().count(), 1};
  if (found != failures_.end()) {
    // Read the old count before the erase, which invalidates `found`.
    failure.failures = found->failures + 1;
    failures_.erase(found);
  }
  failures_.push_back(failure);  // the newest last
  if (failures_.size() > kRemembered) failures_.erase(failures_.begin());
}

void UpdateHistory::Forget(const std::string& sha512) {
  std::erase_if(failures_, [&](const Failure& f) { return f.sha512 == sha512; });
}

}  // namespace launcher
