#include "webupdate/ReleasePlatform.h"

#include <algorithm>

#include "platform/Text.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace webupdate {

bool IsKnownPlatform(std::string_view platform) {
  return std::find(kKnownPlatforms.begin(), kKnownPlatforms.end(), platform) !=
         kKnownPlatforms.end();
}

bool IsWindowsPlatform(std::string_view platform) {
  return platform.starts_with("windows-");
}

bool IsStartableUpdateName(std::string_view platform, std::string_view name) {
  if (!IsWindowsPlatform(platform)) return true;
  while (!name.empty() && (name.back() == '.' || name.back() == ' '))
    name.remove_suffix(1);
  return std::any_of(kWindowsUpdateExtensions.begin(), kWindowsUpdateExtensions.end(),
                     [name](std::string_view extension) {
                       return name.size() > extension.size() &&
                              platform::EqualsNoCase(name.substr(name.size() - extension.size()),
                                                     extension);
                     });
}

bool LooksLikeProgramFor(std::string_view platform, std::string_view head) {
  if (IsWindowsPlatform(platform)) {
    static constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    return head.starts_with("MZ") || head.starts_with(kCompoundFile);
  }
  return head.starts_with(
             "\x7F"
             "ELF") ||
         head.starts_with("#!");
}

std::string_view ProgramKindFor(std::string_view platform) {
  return IsWindowsPlatform(platform) ? "a PE program or an .msi package"
                                     : "an ELF program or a script";
}

}  // namespace webupdate
