#pragma once
// The splash window on GTK: a borderless popup with the screen's RGBA visual whose picture is
// pushed as a whole.

#include <memory>

#include "platform/Toolkit.h"

// UI side: core code that includes this fails (platform/NoToolkit.h).
#define ORVO_UI_HEADER

namespace platform::gtk {

// Needs an initialised GTK.
std::unique_ptr<TNativeWindow> CreateSplashWindow();

}  // namespace platform::gtk
