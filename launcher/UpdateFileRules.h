#pragma once
// What the launcher does with an offered update as far as its name and size decide. The launcher
// and the publisher tool both read these, so the tool refuses or warns about exactly what the
// launcher would refuse or skip.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/ToolkitLoader.h"

namespace launcher {

// The main program, beside the launcher; started after every check.
inline constexpr const char* kMainProgram = "OrvoCommand.exe";
// The name `cmake --install --component launcher` gives the launcher; a renamed launcher also
// protects its own name at run time.
inline constexpr const char* kLauncherProgram = "OrvoLauncher";
// The folder that holds the splash background.
inline constexpr const char* kIconsFolder = "Icons";

// The launcher's own entries in its folder: an update stored under one of them would replace it.
inline constexpr std::array<std::string_view, 4> kOwnFileNames = {
    kMainProgram, kLauncherProgram, platform::kToolkitModule, kIconsFolder};

// True when the launcher refuses to store an update under `name`, the last component of the
// info page's client file name: one of its own entries, or a name that is no file at all.
constexpr bool IsRefusedUpdateName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return true;
  return std::find(kOwnFileNames.begin(), kOwnFileNames.end(), name) != kOwnFileNames.end();
}

// The launcher runs a downloaded update (the signed file as served) only when it holds more than
// this many bytes; a smaller one is never run.
inline constexpr std::int32_t kSmallestUpdateRun = 500000;

}  // namespace launcher
