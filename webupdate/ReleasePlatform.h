#pragma once
// Which platform a release is for, and what a launcher of that platform starts. A release names
// its platform inside the signed statement (webupdate/ReleasePage.h); the launcher takes only
// releases for the platform it was built for, and the publisher tool warns about a file that is
// no program of the platform it is published for.

#include <array>
#include <string_view>

namespace webupdate {

inline constexpr std::string_view kLinuxX86_64 = "linux-x86_64";
inline constexpr std::string_view kWindowsX86_64 = "windows-x86_64";
inline constexpr std::array<std::string_view, 2> kKnownPlatforms = {kLinuxX86_64, kWindowsX86_64};

[[nodiscard]] bool IsKnownPlatform(std::string_view platform);
[[nodiscard]] bool IsWindowsPlatform(std::string_view platform);

// The extensions of the updates that a Windows launcher starts: the shell hands anything else
// (a script, a shortcut) to a program that runs it as commands.
inline constexpr std::array<std::string_view, 2> kWindowsUpdateExtensions = {".exe", ".msi"};

// Whether a launcher for `platform` starts an update stored under `name` (the last component of
// the client file name): on Windows only an .exe or an .msi, compared as Windows compares names
// (any letter case, trailing dots and blanks dropped); elsewhere any name.
[[nodiscard]] bool IsStartableUpdateName(std::string_view platform, std::string_view name);

// Whether a file that begins with `head` (its first bytes, at least 8 when it has them) looks like
// a program of `platform`: an ELF file or a "#!" script for Linux, a PE file ("MZ") or an
// installer package (the compound-file signature of an .msi) for Windows.
[[nodiscard]] bool LooksLikeProgramFor(std::string_view platform, std::string_view head);

// What such a program looks like, for a message: "an ELF program or a script", "a PE program or
// an .msi package".
[[nodiscard]] std::string_view ProgramKindFor(std::string_view platform);

}  // namespace webupdate
