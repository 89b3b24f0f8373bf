#pragma once
// The toolkit interface on Windows: the system's own windows, no toolkit library. The splash is a
// layered popup whose picture is pushed with UpdateLayeredWindow.

#include <memory>

#include "platform/Toolkit.h"

// UI side: core code that includes this fails (platform/NoToolkit.h).
#define ORVO_UI_HEADER

namespace platform {

// Null when no window can be made (under Wine: no X display to show it on), or when
// ORVO_HEADLESS=1 asks for none. Windows and messages belong to the calling thread, whose
// message loop must serve them.
std::unique_ptr<TToolkit> CreateWin32Toolkit();

}  // namespace platform
