#pragma once
// The update info page: an HTML page whose head carries one tag line per value, in the form the
// update component reads,
//   <META NAME="wuVersion" CONTENT="2.4.1">
// and whose body shows the release notes to the user.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace publish {

// The names of the tags, as the update component reads them by default.
namespace tagname {
inline constexpr std::string_view kProduct = "wuProduct";
inline constexpr std::string_view kVersion = "wuVersion";
inline constexpr std::string_view kDownload = "wuDownload";
inline constexpr std::string_view kClientFile = "wuClientSideName";
inline constexpr std::string_view kRunParameters = "wuRunParameters";
inline constexpr std::string_view kRedirection = "wuRedirection";
inline constexpr std::string_view kAuthor = "wuAuthor";
inline constexpr std::string_view kEmail = "wuEmail";
// The signed release statement (webupdate/ReleasePage.h).
inline constexpr std::string_view kSize = "wuSize";
inline constexpr std::string_view kSha512 = "wuSHA512";
inline constexpr std::string_view kExpires = "wuExpires";
inline constexpr std::string_view kSignature = "wuSignature";
inline constexpr std::string_view kPlatform = "wuPlatform";
inline constexpr std::string_view kRolloutStart = "wuRolloutStart";
inline constexpr std::string_view kRolloutHours = "wuRolloutHours";
}  // namespace tagname

// The longest tag value the component reads: its closing quote must lie within 255 characters
// of the value's first one.
inline constexpr std::size_t kMaxTagValue = 254;

struct InfoPage {
  std::vector<std::pair<std::string, std::string>> tags;  // name, value; in this order
  std::string title;
  std::string heading;
  std::string notes;  // plain text
};

// Why a tag line cannot carry `value`, or nullopt when it can. Values are written exactly as
// they are (the component does not unescape), so nothing that would end the value or the line
// early may be in them.
std::optional<std::string> TagValueProblem(std::string_view value);

// Text made safe for HTML content: & < > " ' as character references.
std::string EscapeHtml(std::string_view text);

// The page. Tag values are written unchanged; check them with TagValueProblem first.
std::string InfoPageHtml(const InfoPage& page);

}  // namespace publish
