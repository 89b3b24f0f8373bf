#include "platform/x11/X11Screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace platform {

std::optional<TScreenSize> QueryX11ScreenSize() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const int screen = DefaultScreen(display);
  TScreenSize size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
  // The primary monitor, as GTK reports it, when RandR knows the monitors; else the whole screen.
  int event = 0, error = 0, count = 0;
  if (XRRQueryExtension(display, &event, &error)) {
    if (XRRMonitorInfo* monitors =
            XRRGetMonitors(display, RootWindow(display, screen), True, &count)) {
      for (int i = 0; i < count; ++i) {
        if (monitors[i].primary || i == 0) size = {monitors[i].width, monitors[i].height};
        if (monitors[i].primary) break;
      }
      XRRFreeMonitors(monitors);
    }
  }
  XCloseDisplay(display);
  return size;
}

}  // namespace platform
