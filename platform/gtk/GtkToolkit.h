#pragma once
// The toolkit interface on GTK 3 (X11, XWayland included).

#include <memory>

#include "platform/Toolkit.h"

// UI side: core code that includes this fails (platform/NoToolkit.h).
#define ORVO_UI_HEADER

namespace platform {

// Null when there is no display to open, or when ORVO_HEADLESS=1 asks for none.
std::unique_ptr<TToolkit> CreateGtkToolkit();

}  // namespace platform
