#include "tools/LauncherRules.h"

#include <cstdint>

#include "platform/Files.h"
#include "platform/HostName.h"
#include "platform/Text.h"
#include "webupdate/Transfer.h"
#include "webupdate/UpdateFileRules.h"

namespace publish {
namespace {

// One part of a dotted version that the component's comparison reads as the publisher meant it:
// digits only, within the signed 32-bit range (it reads a part with other characters, or a
// larger one, as 0).
bool IsWholeNumber(std::string_view part) {
  return platform::ParseDigits<std::int32_t>(part).has_value();
}

}  // namespace

std::optional<std::string> AddressProblem(std::string_view url) {
  const webupdate::UrlPieces pieces = webupdate::SplitURL(url);
  if (pieces.host.empty() && pieces.objectPath.starts_with('/'))
    return "\"" + std::string(url) + "\" names no host; the launcher needs http://HOST/PATH";
  if (pieces.host.empty())
    return "\"" + std::string(url) + "\" has no \"/\" after the host; the launcher needs " +
           "http://HOST/PATH";
  if (platform::IsValidHostName(pieces.host)) return std::nullopt;
  if (pieces.host.find(':') != std::string::npos)
    return "\"" + pieces.host + "\" names a port or another scheme; the launcher fetches only " +
           "http://HOST/PATH on port 80 or https://HOST/PATH on port 443";
  return "\"" + pieces.host + "\" is not a host name the launcher connects to (letters, digits, " +
         "\".\", \"-\" and \"_\" only)";
}

std::optional<std::string> ClientFileProblem(std::string_view name) {
  // Only the last component counts: the launcher stores the update directly in its folder.
  const std::string_view last = platform::LastPathComponent(name);
  if (!launcher::IsRefusedUpdateName(last)) return std::nullopt;
  if (last.empty() || last == "." || last == "..")
    return "\"" + std::string(name) + "\" names no file (the launcher uses only the part after " +
           "the last \"\\\", \"/\" or \":\")";
  return "\"" + std::string(name) + "\" names " + std::string(last) +
         ", one of the launcher's own files, which an update may never replace; the launcher " +
         "would refuse the update";
}

std::optional<std::string> VersionProblem(std::string_view version) {
  for (std::string_view rest = version;;) {
    const auto dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (!IsWholeNumber(part))
      return "\"" + std::string(version) + "\" is not dotted whole numbers such as 1.4.0.12; " +
             "the launcher compares versions part by part as numbers, and \"" + std::string(part) +
             "\" is none";
    if (dot == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(dot + 1);
  }
}

}  // namespace publish
