// A windowed program's toolkit on Windows: the system's own layered windows, made when the
// splash must first come on screen or an error must be shown. The screen's size comes from the
// system meanwhile. ORVO_HEADLESS=1 runs without windows, as on Linux; where the system can make
// no window (Wine without a display) the program runs headless all the same.

#include <windows.h>

#include "platform/DeferredToolkit.h"
#include "platform/Environment.h"
#include "platform/ProgramToolkit.h"
#include "platform/win32/Win32Toolkit.h"

namespace platform {

std::unique_ptr<TToolkit> CreateProgramToolkit(const std::string& /*programFolder*/) {
  if (EnvironmentFlag("ORVO_HEADLESS")) return CreateHeadlessToolkit();
  return CreateDeferredToolkit(CreateWin32Toolkit, []() -> std::optional<TScreenSize> {
    return TScreenSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  });
}

std::unique_ptr<TToolkit> CreateLinkedToolkit() {
  return CreateWin32Toolkit();
}

}  // namespace platform
