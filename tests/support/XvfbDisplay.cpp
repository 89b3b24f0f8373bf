/*
 * Runs a private X server and drives it with helper programs. Construction starts Xvfb, learns its
 * display number through a pipe, points DISPLAY at it, connects and paints the root. Window
 * queries then go over that Xlib connection, while screenshots and pointer input each run a tool
 * and wait for its exit code. The server and the compositor are child processes held by pid, where
 * 0 means not running, and destruction stops both before it puts DISPLAY back.
 */
#include "tests/support/XvfbDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// Bounds the wait for Xvfb's display number and each wait for the compositor to start or stop.
constexpr auto kStartTimeout = std::chrono::seconds(10);

// The result borrows the strings' own buffers and ends with the null that exec expects, so
// `strings` must outlive it unchanged.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (const std::string& s : strings)
    result.push_back(const_cast<char*>(s.c_str()));
  result.push_back(nullptr);
  return result;
}

// Starts a program, looked up on PATH; the caller reaps it.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>* environment) {
  std::vector<char*> args = CStrings(argv);
  std::vector<char*> env = environment ? CStrings(*environment) : std::vector<char*>{};
  pid_t pid = 0;
  // posix_spawnp returns an error number instead of setting errno, and `pid` counts only when that
  // is 0. Without `environment` the child inherits this process's variables, DISPLAY included.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(),
                   environment ? env.data() : environ) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return pid;
}

// Starts a server-like program that must not outlive this process, even when a test crashes:
// it gets SIGTERM when its parent dies. Its output goes nowhere; `keepFd` stays open in it.
int SpawnDaemon(const std::vector<std::string>& argv, int keepFd = -1) {
  // Built before the fork, because allocating memory in the child is not async-signal-safe.
  std::vector<char*> args = CStrings(argv);
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl() took effect sends no signal; the changed parent pid shows
    // that case.
    if (getppid() != parent) _exit(127);
    // dup2() leaves close-on-exec off on the copies, so the standard streams survive exec while
    // `devNull` itself closes.
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    // Clears close-on-exec in the child's descriptor table only, so other programs started here do
    // not inherit the pipe.
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(devNull);
  if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

void Stop(int& pid) {
  // kill() with 0 or a negative pid would signal whole groups of processes. Zeroing the pid below
  // makes a second call do nothing and lets SetCompositor() start a new compositor.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

// Polls `done` until it holds; no message loop is involved here.
bool Poll(const auto& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Reads the display number Xvfb writes to the -displayfd pipe once it accepts clients.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  // One deadline covers the whole number, so bytes that trickle in do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char c = 0;
    if (read(fd, &c, 1) != 1) break;  // the server died
    number += c;
  }
  // At least one digit and the line end are needed: "99\n" gives "99", while a lone "\n" or a
  // number cut off by the timeout gives "".
  if (number.size() < 2 || number.back() != '\n') return {};
  number.pop_back();
  return number;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>* environment) {
  int pid = 0;
  try {
    pid = Spawn(argv, environment);
  } catch (const std::runtime_error&) {
    return -1;
  }
  int status = 0;
  // A signal handled here can interrupt the wait; without the retry `status` would be read before
  // the child had ended.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

XvfbDisplay::XvfbDisplay() {
  // Xvfb writes the display number it picked to the pipe once it accepts clients.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  try {
    serverPid_ = SpawnDaemon({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                              "1280x1024x24", "-nolisten", "tcp"},
                             fds[1]);
  } catch (...) {
    // The destructor does not run when the constructor throws, so each failure path cleans up by
    // itself.
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // With this copy open, the pipe would not report its end when Xvfb dies, and the read would last
  // until the timeout.
  close(fds[1]);
  const std::string number = ReadDisplayNumber(fds[0]);
  close(fds[0]);
  if (number.empty()) {
    Stop(serverPid_);
    throw std::runtime_error("Xvfb did not start");
  }
  name_ = ":" + number;

  // The value is copied before setenv() can invalidate the pointer. The flag tells an unset
  // DISPLAY from an empty one.
  if (const char* old = getenv("DISPLAY")) {
    hadDisplay_ = true;
    savedDisplay_ = old;
  }
  setenv("DISPLAY", name_.c_str(), 1);

  connection_ = XOpenDisplay(name_.c_str());
  if (!connection_) {
    Stop(serverPid_);
    throw std::runtime_error("cannot connect to " + name_);
  }
  // The server paints the root with its background; a compositor paints it from the
  // _XROOTPMAP_ID pixmap (grey 0x80 without one). Both get kRootColour. The pixmap lives as long
  // as this connection.
  const Window root = DefaultRootWindow(connection_);
  XColor colour{};
  // X colour channels have 16 bits; times 257 maps 0..255 onto 0..65535 exactly, so 64 becomes
  // 16448 (0x4040).
  colour.red = static_cast<unsigned short>(kRootColour.r * 257);
  colour.green = static_cast<unsigned short>(kRootColour.g * 257);
  colour.blue = static_cast<unsigned short>(kRootColour.b * 257);
  // Fills in colour.pixel, which the background and the pixmap below both use.
  XAllocColor(connection_, DefaultColormap(connection_, 0), &colour);
  XSetWindowBackground(connection_, root, colour.pixel);
  XClearWindow(connection_, root);
  rootTile_ = XCreatePixmap(connection_, root, 1, 1, DefaultDepth(connection_, 0));
  GC gc = XCreateGC(connection_, rootTile_, 0, nullptr);
  XSetForeground(connection_, gc, colour.pixel);
  XFillRectangle(connection_, rootTile_, gc, 0, 0, 1, 1);
  XFreeGC(connection_, gc);
  // For format 32 Xlib reads the data as C longs, whatever their size, which is why a Pixmap
  // variable is passed and not a 32-bit integer.
  const Pixmap tile = rootTile_;
  XChangeProperty(connection_, root, XInternAtom(connection_, "_XROOTPMAP_ID", False), XA_PIXMAP,
                  32, PropModeReplace, reinterpret_cast<const unsigned char*>(&tile), 1);
  // Waits until the server has handled the requests, so the root is painted before a test starts.
  XSync(connection_, False);
}

XvfbDisplay::~XvfbDisplay() {
  // Clients go before their server: Xlib ends the process when it finds its connection broken, so
  // the connection must close while Xvfb still runs.
  Stop(compositorPid_);
  if (connection_) XCloseDisplay(connection_);
  Stop(serverPid_);
  if (hadDisplay_) {
    setenv("DISPLAY", savedDisplay_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

bool XvfbDisplay::Composited() const {
  const Atom selection = XInternAtom(connection_, "_NET_WM_CM_S0", False);
  return XGetSelectionOwner(connection_, selection) != None;
}

void XvfbDisplay::SetCompositor(bool on) {
  // Asking for the state that already holds starts no second compositor and only confirms the
  // selection. If the wait below times out, the pid is kept and the destructor can still stop the
  // process.
  if (on && compositorPid_ == 0) compositorPid_ = SpawnDaemon({"xcompmgr", "-d", name_});
  if (!on) Stop(compositorPid_);
  // The selection changes hands when xcompmgr has set itself up, or when the server has seen
  // its connection close.
  if (!Poll([&] { return Composited() == on; }, kStartTimeout)) {
    throw std::runtime_error(on ? "xcompmgr did not start" : "xcompmgr did not stop");
  }
}

void XvfbDisplay::Screenshot(const std::string& pngPath) const {
  if (RunProgram({"/usr/bin/import", "-display", name_, "-window", "root", pngPath}) != 0) {
    throw std::runtime_error("screenshot failed: " + pngPath);
  }
}

Rgba XvfbDisplay::PixelAt(const std::string& pngPath, int x, int y) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, pngPath.c_str())) {
    throw std::runtime_error("cannot read " + pngPath + ": " + image.message);
  }
  // Set before PNG_IMAGE_SIZE, which derives the buffer size from it: 4 bytes a pixel, whatever
  // the file stores.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> samples(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr)) {
    throw std::runtime_error("cannot read " + pngPath + ": " + image.message);
  }
  if (x < 0 || y < 0 || x >= static_cast<int>(image.width) || y >= static_cast<int>(image.height)) {
    throw std::out_of_range("pixel outside " + pngPath);
  }
  // Rows are packed without padding (the row stride 0 above). In an image 1280 wide, pixel (10, 2)
  // starts at (2 * 1280 + 10) * 4 = 10280.
  const std::size_t at =
      (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
  return {samples[at], samples[at + 1], samples[at + 2], samples[at + 3]};
}

unsigned long XvfbDisplay::WindowAt(int x, int y) const {
  const Window root = DefaultRootWindow(connection_);
  int ignoredX = 0, ignoredY = 0;
  Window child = None;
  // Translating from the root to itself leaves the point as it is; the call is made for `child`,
  // the root's direct child at that point, or None (0).
  XTranslateCoordinates(connection_, root, root, x, y, &ignoredX, &ignoredY, &child);
  return child;
}

std::uint32_t XvfbDisplay::WindowPixel(unsigned long window, int x, int y) const {
  // The window must be viewable and the point inside it, otherwise the server answers with a
  // BadMatch error.
  XImage* image = XGetImage(connection_, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) throw std::runtime_error("cannot read the window's pixels");
  const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0));
  XDestroyImage(image);
  return pixel;
}

void XvfbDisplay::DestroyWindow(unsigned long window) const {
  XDestroyWindow(connection_, window);
  // Once this returns the window is gone on the server, so the owner's next request meets a
  // missing window.
  XSync(connection_, False);
}

// No display is passed on: xdotool finds the server through the DISPLAY that the constructor set.
void XvfbDisplay::Xdotool(std::vector<std::string> arguments) const {
  arguments.insert(arguments.begin(), "xdotool");
  if (RunProgram(arguments) != 0) throw std::runtime_error("xdotool failed");
}

// The button stays down when xdotool exits, so a Press() and a Release() at another point make a
// drag.
void XvfbDisplay::Press(int x, int y, int button) const {
  Xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", std::to_string(button)});
}

void XvfbDisplay::Release(int x, int y, int button) const {
  Xdotool({"mousemove", std::to_string(x), std::to_string(y), "mouseup", std::to_string(button)});
}

void XvfbDisplay::Click(int x, int y, int button, int clicks) const {
  // One xdotool run makes all the clicks, so starting a process does not stretch the gaps between
  // them.
  Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
           std::to_string(clicks), "--delay", "50", std::to_string(button)});
}

}  // namespace testsupport
