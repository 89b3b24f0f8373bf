#pragma once
// Loads the windowed toolkit (the GTK module) only when a display may be there, so that a
// headless program never pays for the toolkit's libraries.

#include <memory>
#include <string>

#include "platform/Toolkit.h"

namespace platform {

inline constexpr const char* kToolkitModule = "liborvo-gtk.so";

// The toolkit of the module `kToolkitModule` in `folder` (an absolute folder ending with "/"),
// or null when ORVO_HEADLESS=1, when neither DISPLAY nor WAYLAND_DISPLAY is set, when the
// module cannot be loaded (said on standard error) or when no display can be opened.
std::unique_ptr<TToolkit> LoadWindowedToolkit(const std::string& folder);

// Whether a display may be there: DISPLAY or WAYLAND_DISPLAY is set and ORVO_HEADLESS is not 1.
bool DisplayAvailable();

}  // namespace platform
