#pragma once
// A toolkit that makes the window system's toolkit only when something must be shown: the first
// time a window becomes visible, or an error must be reported. Until then a window keeps its
// place, visibility and last picture as state, and its pushes reach no native window; once made,
// the native window takes that state. A run that never shows its window (no update due) thus
// never loads the toolkit's libraries nor creates a window.

#include <functional>
#include <memory>
#include <optional>

#include "platform/Toolkit.h"

namespace platform {

// `load` makes the real toolkit (null when none can be made); `screen` tells the screen's size
// without it, when it can (nullopt: the real toolkit is made to ask).
std::unique_ptr<TToolkit> CreateDeferredToolkit(std::function<std::unique_ptr<TToolkit>()> load,
                                                std::function<std::optional<TScreenSize>()> screen);

}  // namespace platform
