// The portable part of what the program was started as: the platform it was built for.

#include "platform/Environment.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

namespace platform {

std::string BuildPlatform() {
#if defined(_WIN32)
  std::string platform = "windows-";
#else
  std::string platform = "linux-";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return platform + "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return platform + "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return platform + "x86";
#else
  return platform + "unknown";
#endif
}

}  // namespace platform
