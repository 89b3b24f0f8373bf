#pragma once
// The toolkit of a program with windows (the launcher), as each system provides it: on POSIX
// systems the GTK module beside the program, made only when something must be shown and only
// when a display may be there (x11/ProgramToolkitX11.cpp); on Windows the system's own
// windows (win32/ProgramToolkitWin32.cpp). Where no window can be made the program runs
// headless and does its whole job all the same.

#include <memory>
#include <string>

#include "platform/Toolkit.h"

namespace platform {

// `programFolder` is the program's own folder, absolute and ending with "/".
std::unique_ptr<TToolkit> CreateProgramToolkit(const std::string& programFolder);

// The toolkit linked into a program that shows dialogs of its own (a host of the component's
// information dialog): GTK on POSIX systems (platform_gtk), the system's windows on Windows
// (platform_display). Null where no window can be made (no display, ORVO_HEADLESS=1).
std::unique_ptr<TToolkit> CreateLinkedToolkit();

}  // namespace platform
