#pragma once
// A private X server for GUI tests: Xvfb on a free display number, optionally with the xcompmgr
// compositor, plus screenshots, pixel reads and real pointer input (xdotool).
//
// While it lives, DISPLAY names it, so toolkits and the tools started here use it. The root
// shows kRootColour, with or without the compositor: a grey, so that screen colours tell how
// a translucent window was blended (over black, a premultiplied colour looks the same at any
// alpha). GTK opens its display once per process, so a test program keeps one XvfbDisplay for
// all its tests (tests/support/TestDisplay.h) and switches the compositor on and off as a test
// needs.

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

namespace testsupport {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

class XvfbDisplay {
 public:
  static constexpr Rgba kRootColour{64, 64, 64, 255};

  // Starts Xvfb with one 1280x1024x24 screen and waits until it accepts clients.
  XvfbDisplay();
  // Stops the compositor and the server (SIGTERM, then reaped) and restores DISPLAY.
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  const std::string& Name() const { return name_; }  // ":N"

  // Starts or stops xcompmgr and waits until the screen's compositor selection says so.
  void SetCompositor(bool on);
  // Whether a compositing manager owns the screen (the _NET_WM_CM_S0 selection).
  bool Composited() const;

  // The whole screen as a PNG file (ImageMagick's import).
  void Screenshot(const std::string& pngPath) const;
  // One pixel of a PNG file, straight (not premultiplied) RGBA.
  static Rgba PixelAt(const std::string& pngPath, int x, int y);

  // The top-level window that receives the pointer at screen point (x, y), or 0 for the root.
  // Honours window shapes: a point cut out of a window's shape is not in that window.
  unsigned long WindowAt(int x, int y) const;
  // The raw pixel (x, y) of a window's own contents; for a 32-bit window premultiplied ARGB.
  std::uint32_t WindowPixel(unsigned long window, int x, int y) const;
  // Destroys a window behind its owner's back, to provoke failures of the owner's next calls.
  void DestroyWindow(unsigned long window) const;

  // Real pointer input through the XTEST extension; `button` is the X button number. Clicks
  // after the first follow 50 ms apart, a double click for any toolkit.
  void Press(int x, int y, int button) const;
  void Release(int x, int y, int button) const;
  void Click(int x, int y, int button, int clicks = 1) const;

 private:
  void Xdotool(std::vector<std::string> arguments) const;

  std::string name_;
  std::string savedDisplay_;
  bool hadDisplay_ = false;
  int serverPid_ = 0;
  int compositorPid_ = 0;
  _XDisplay* connection_ = nullptr;
  unsigned long rootTile_ = 0;
};

// Runs a program (looked up on PATH) and waits for it. `environment`, when given, replaces the
// process's environment ("NAME=value" entries). Returns the exit code, or -1 when the program
// could not be started or ended by a signal.
int RunProgram(const std::vector<std::string>& argv,
               const std::vector<std::string>* environment = nullptr);

}  // namespace testsupport
