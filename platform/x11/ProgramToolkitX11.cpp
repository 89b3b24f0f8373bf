// A windowed program's toolkit on Linux desktops: the GTK module, loaded from the program's folder
// only when the splash must come on screen or an error must be shown, so a run with no update
// due never loads it; the screen's size comes straight from the X server meanwhile.

#include "platform/ProgramToolkit.h"

#include "platform/DeferredToolkit.h"
#include "platform/ToolkitLoader.h"
#include "platform/x11/X11Screen.h"

namespace platform {

std::unique_ptr<TToolkit> CreateProgramToolkit(const std::string& programFolder) {
  if (!DisplayAvailable()) return CreateHeadlessToolkit();
  return CreateDeferredToolkit([programFolder] { return LoadWindowedToolkit(programFolder); },
                               QueryX11ScreenSize);
}

}  // namespace platform
