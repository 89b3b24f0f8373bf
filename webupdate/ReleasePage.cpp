/*
 * Builds the text that a release signature covers and reads typed values out of the same strings.
 * StatementOf copies the page's strings unparsed and CanonicalMessage joins them as written, so
 * the signed bytes follow the page's spelling, not a parsed value. Malformed text makes the
 * parsers return nothing or a failure. Only UtcNow reads the clock; the other functions that need
 * the present time take it as an argument.
 */
#include "webupdate/ReleasePage.h"

#include <cstdio>

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace webupdate {

ReleaseStatement StatementOf(const InfoValues& page) {
  // Filled by position, in the order of ReleaseStatement's fields. All are strings, so a swapped
  // pair would still compile but change the signed message.
  return {page.productName,  page.version,     page.platform, page.clientFileName,
          page.size,         page.sha512,      page.expires,  page.runParameters,
          page.rolloutStart, page.rolloutHours};
}

std::string CanonicalMessage(const ReleaseStatement& s) {
  // The first line names the format, so dropping the platform from a page signed in the current
  // format yields a different message, which the old signature does not fit.
  if (s.platform.empty()) {
    std::string message(kReleaseMagicV1);
    message += "\nproduct=" + s.product + "\nversion=" + s.version + "\nfile=" + s.clientFileName +
               "\nsize=" + s.size + "\nsha512=" + s.sha512 + "\nexpires=" + s.expires + "\n";
    return message;
  }
  std::string message(kReleaseMagic);
  message += "\nproduct=" + s.product + "\nversion=" + s.version + "\nplatform=" + s.platform +
             "\nfile=" + s.clientFileName + "\nsize=" + s.size + "\nsha512=" + s.sha512 +
             "\nexpires=" + s.expires + "\nparameters=" + s.parameters +
             "\nrollout-start=" + s.rolloutStart + "\nrollout-hours=" + s.rolloutHours + "\n";
  return message;
}

bool HasUnsignedValuesForV1(const ReleaseStatement& s) {
  return s.platform.empty() &&
         (!s.parameters.empty() || !s.rolloutStart.empty() || !s.rolloutHours.empty());
}

bool HasExpired(std::chrono::sys_seconds expires, std::chrono::sys_seconds now) {
  // The stated second itself still counts as valid; the page expires one second later.
  return now > expires;
}

std::chrono::sys_seconds UtcNow() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

platform::Result<std::optional<Rollout>> ParseRollout(const ReleaseStatement& s) {
  if (s.rolloutStart.empty() && s.rolloutHours.empty()) return std::optional<Rollout>();
  constexpr std::int32_t kLongestRolloutHours = 87600;  // ten years
  const auto start = ParseUtcTime(s.rolloutStart);
  const auto hours = ParseSize(s.rolloutHours);
  // One tag without the other also ends here, since neither parser accepts empty text.
  if (!start || !hours || *hours > kLongestRolloutHours)
    return platform::Failure{"the release page's rollout is malformed (start \"" + s.rolloutStart +
                             "\", hours \"" + s.rolloutHours + "\")"};
  return std::optional<Rollout>(Rollout{*start, *hours});
}

double RolloutShare(const Rollout& rollout, std::chrono::sys_seconds now) {
  if (now <= rollout.start) return 0.0;
  const auto passed = (now - rollout.start).count();
  const std::int64_t length = rollout.hours * 3600;
  // 12 hours into a 48-hour rollout this is 43200 / 172800 = 0.25.
  return passed >= length ? 1.0 : static_cast<double>(passed) / static_cast<double>(length);
}

bool RolloutReaches(const Rollout& rollout, double draw, std::chrono::sys_seconds now) {
  const double share = RolloutShare(rollout, now);
  // The comparison is strict, so a share of 0 reaches nobody, not even a draw of 0. A draw of 0.25
  // is still out at a share of exactly 0.25.
  return share >= 1.0 || draw < share;
}

std::optional<std::uint8_t> HexDigit(char c) {
  // Lower case only: the signed text is compared as written, so one spelling is canonical.
  if (c >= 'A' && c <= 'F') return std::nullopt;
  return platform::HexValue(c);
}

std::optional<std::chrono::sys_seconds> ParseUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = platform::IsAsciiDigit(text[i]);
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  // The shape check has left only digits at the places read here, at most four at a time, so the
  // sum cannot overflow.
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i)
      value = value * 10 + (text[i] - '0');
    return value;
  };
  using namespace std::chrono;
  const year_month_day date{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                            day(static_cast<unsigned>(number(8, 2)))};
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // The shape admits impossible values: ok() refuses 30 February, and the other tests refuse
  // 24:00:00 and a leap second's 60.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

std::string FormatUtcTime(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // Rounding down keeps the time of day from going negative before 1970: one second before the
  // epoch gives 1969-12-31 and 23:59:59.
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  char text[64];  // room for any value the fields can hold, not only valid ones
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()));
  return text;
}

std::optional<std::int32_t> ParseSize(std::string_view text) {
  // The largest size, 2147483647, has ten digits; longer text is refused unparsed, even if only
  // leading zeros make it longer.
  const auto size = text.size() <= 10 ? platform::ParseDigits<std::int32_t>(text) : std::nullopt;
  if (!size || *size < 1) return std::nullopt;
  return size;
}

}  // namespace webupdate
