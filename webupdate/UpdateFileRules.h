#pragma once
// What the launcher does with an offered update as far as its name and size decide. The launcher
// and the publisher tool both read these, so the tool refuses or warns about exactly what the
// launcher would refuse or skip. The main program's and the launcher's names are the build's
// (ORVO_MAIN_PROGRAM_NAME, ORVO_LAUNCHER_NAME): LauncherNames.h is generated for each program that
// includes this header (orvo_launcher_names() in cmake/LauncherNames.cmake).

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "LauncherNames.h"
#include "platform/ToolkitLoader.h"

namespace launcher {

// The main program, beside the launcher; started after every check.
inline constexpr const char* kMainProgram = ORVO_MAIN_PROGRAM_NAME;
// The names `cmake --install --component launcher` gives the launcher on POSIX systems and on
// Windows; a renamed launcher also protects its own name at run time.
inline constexpr const char* kLauncherProgram = ORVO_LAUNCHER_NAME;
inline constexpr const char* kLauncherProgramExe = ORVO_LAUNCHER_NAME ".exe";
// The folder that holds the splash background.
inline constexpr const char* kIconsFolder = "Icons";
// What the launcher remembers between starts (launcher/UpdateHistory.h).
inline constexpr const char* kStateFile = ORVO_LAUNCHER_NAME ".state";

// The launcher's own entries in its folder: an update stored under one of them would replace it.
inline constexpr std::array<std::string_view, 6> kOwnFileNames = {
    kMainProgram, kLauncherProgram, kLauncherProgramExe, platform::kToolkitModule,
    kIconsFolder, kStateFile};

// Whether two names in one folder may name the same entry. Windows's file system ignores letter
// case and drops trailing dots and blanks ("orvocommand.EXE. " is OrvoCommand.exe there), and a
// page is published for launchers on every system, so the rule is the same everywhere.
constexpr bool SameEntryName(std::string_view a, std::string_view b) {
  const auto trimmed = [](std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
      name.remove_suffix(1);
    return name;
  };
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  a = trimmed(a);
  b = trimmed(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// True when the launcher refuses to store an update under `name`, the last component of the
// info page's client file name: one of its own entries, or a name that is no file at all.
constexpr bool IsRefusedUpdateName(std::string_view name) {
  if (SameEntryName(name, "")) return true;  // "", ".", "..": dots and blanks only
  return std::any_of(kOwnFileNames.begin(), kOwnFileNames.end(),
                     [name](std::string_view own) { return SameEntryName(name, own); });
}

// The launcher runs a downloaded update (the signed file as served) only when it holds more than
// this many bytes; a smaller one is never run.
inline constexpr std::int32_t kSmallestUpdateRun = 500000;

}  // namespace launcher
