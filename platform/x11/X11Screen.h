#pragma once
// The primary monitor's size straight from the X server, without a toolkit: a connection and a
// question cost a few milliseconds, loading GTK a hundred.

#include <optional>

#include "platform/Toolkit.h"

// UI side: core code that includes this fails (platform/NoToolkit.h).
#define ORVO_UI_HEADER

namespace platform {

// nullopt when no X display can be opened (no DISPLAY, or a Wayland session without XWayland).
std::optional<TScreenSize> QueryX11ScreenSize();

}  // namespace platform
