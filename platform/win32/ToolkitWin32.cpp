// The toolkit on Windows: the splash is a layered popup of the process's own window class, its
// mouse comes as the window's messages, served by the thread's message loop.

#include "platform/win32/Win32Toolkit.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/Bitmap32.h"
#include "platform/win32/Win32Text.h"

namespace platform {
namespace {

constexpr wchar_t kSplashClass[] = L"OrvoSplashWindow";

// The splash's window class; a second registration finds it there and is no error.
bool RegisterSplashClass(WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.lpszClassName = kSplashClass;
  // No CS_DBLCLKS: a second click in quick succession is a press like the first.
  return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

[[noreturn]] void ThrowLastError() {
  throw TOSError(static_cast<int>(GetLastError()));
}

// A borderless popup that stays on top, keeps out of the taskbar and never takes the focus; its
// picture (premultiplied, per-pixel alpha) is pushed whole with UpdateLayeredWindow.
class SplashWindow : public TNativeWindow {
 public:
  SplashWindow() {
    window_ =
        CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kSplashClass, L"",
                        WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) ThrowLastError();
  }

  SplashWindow(const SplashWindow&) = delete;
  SplashWindow& operator=(const SplashWindow&) = delete;

  ~SplashWindow() override {
    // No message reaches this object any more, not even those that destroying the window sends.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    if (canvasDc_ != nullptr) {
      SelectObject(canvasDc_, initialBitmap_);
      DeleteDC(canvasDc_);
    }
    if (canvas_ != nullptr) DeleteObject(canvas_);
  }

  void Place(int left, int top, int width, int height) override {
    SetWindowPos(window_, nullptr, left, top, std::max(width, 1), std::max(height, 1),
                 SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
  }

  void SetVisible(bool visible) override {
    if (!visible) {
      ShowWindow(window_, SW_HIDE);
      return;
    }
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  // The window is layered from its creation.
  bool MakeLayered() override { return true; }

  void PushLayered(const TBitmap32& picture, std::uint8_t constantAlpha) override {
    picture_.Assign(picture);
    // Text drawn over transparent areas can leave colour above alpha, which the system would add
    // to the screen as a glow; a premultiplied colour never exceeds its alpha.
    ClampToAlpha(picture_);
    if (picture_.Empty()) return;

    const int width = picture_.Width(), height = picture_.Height();
    MakeCanvas(width, height);
    GdiFlush();  // nothing of GDI's may still be on its way to the bits
    // The words A:R:G:B are the bytes B, G, R, A of a 32-bit DIB on this little-endian system.
    std::memcpy(canvasBits_, picture_.Bits(),
                static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);

    POINT origin{0, 0};
    SIZE size{width, height};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, constantAlpha, AC_SRC_ALPHA};
    // The window takes the picture's size and keeps its place; when this returns, the system
    // holds the picture.
    if (!UpdateLayeredWindow(window_, nullptr, nullptr, &size, canvasDc_, &origin, 0, &blend,
                             ULW_ALPHA)) {
      ThrowLastError();
    }
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* self = reinterpret_cast<SplashWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      switch (message) {
        case WM_MOUSEACTIVATE:
          return MA_NOACTIVATE;  // a click on the splash leaves the focus where it is
        case WM_LBUTTONDOWN:
          // The release is delivered wherever it happens.
          SetCapture(window);
          self->Deliver(self->onMouseDown, TMouseButton::mbLeft, lParam);
          return 0;
        case WM_LBUTTONUP:
          if (GetCapture() == window) ReleaseCapture();
          self->Deliver(self->onMouseUp, TMouseButton::mbLeft, lParam);
          return 0;
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
          self->Deliver(self->onMouseDown, ButtonOf(message), lParam);
          return 0;
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
          // While the left button holds the capture, every release comes here: another button's
          // counts only over the picture.
          if (self->Covers(X(lParam), Y(lParam))) {
            self->Deliver(self->onMouseUp, ButtonOf(message), lParam);
          }
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

 private:
  // Window coordinates, negative left of and above the window.
  static int X(LPARAM lParam) { return static_cast<short>(LOWORD(lParam)); }
  static int Y(LPARAM lParam) { return static_cast<short>(HIWORD(lParam)); }

  static TMouseButton ButtonOf(UINT message) {
    return message == WM_RBUTTONDOWN || message == WM_RBUTTONUP ? TMouseButton::mbRight
                                                                : TMouseButton::mbMiddle;
  }

  // A copy of the handler runs: it may destroy this window, itself included.
  static void Deliver(const std::function<void(TMouseButton, int, int)>& handler,
                      TMouseButton button, LPARAM lParam) {
    const auto run = handler;
    if (run) run(button, X(lParam), Y(lParam));
  }

  // Whether the window point (x, y) is on the picture: the system passes clicks on transparent
  // pixels of a layered window through to what lies below.
  bool Covers(int x, int y) const {
    RECT client{};
    GetClientRect(window_, &client);
    if (x < 0 || y < 0 || x >= client.right || y >= client.bottom) return false;
    return picture_.Empty() || (picture_.Pixel(x, y) >> 24) != 0;
  }

  // A top-down 32-bit DIB section of the picture's size, selected into a memory DC.
  void MakeCanvas(int width, int height) {
    if (canvas_ != nullptr && width == canvasWidth_ && height == canvasHeight_) return;
    if (canvasDc_ == nullptr) {
      canvasDc_ = CreateCompatibleDC(nullptr);
      if (canvasDc_ == nullptr) ThrowLastError();
      initialBitmap_ = GetCurrentObject(canvasDc_, OBJ_BITMAP);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down, as the surface's rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP made = CreateDIBSection(canvasDc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (made == nullptr) ThrowLastError();
    SelectObject(canvasDc_, made);
    if (canvas_ != nullptr) DeleteObject(canvas_);
    canvas_ = made;
    canvasBits_ = bits;
    canvasWidth_ = width;
    canvasHeight_ = height;
  }

  HWND window_ = nullptr;
  TBitmap32 picture_;  // the last picture pushed, clamped
  HDC canvasDc_ = nullptr;
  HGDIOBJ initialBitmap_ = nullptr;
  HBITMAP canvas_ = nullptr;
  void* canvasBits_ = nullptr;
  int canvasWidth_ = 0;
  int canvasHeight_ = 0;
};

class Win32Toolkit : public TToolkit {
 public:
  bool Windowed() const override { return true; }

  std::unique_ptr<TNativeWindow> CreateSplashWindow() override {
    return std::make_unique<SplashWindow>();
  }

  TScreenSize Screen() const override {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }

  void ShowErrorBox(const std::string& title, const std::string& message) override {
    // Top-most: the splash above every window must not hide the report.
    MessageBoxW(nullptr, win32::Wide(message).c_str(), win32::Wide(title).c_str(),
                MB_ICONERROR | MB_OK | MB_TASKMODAL | MB_TOPMOST);
  }
};

}  // namespace

std::unique_ptr<TToolkit> CreateWin32Toolkit() {
  wchar_t headless[4] = L"";
  if (GetEnvironmentVariableW(L"ORVO_HEADLESS", headless, 4) == 1 && headless[0] == L'1') {
    return nullptr;
  }
  if (!RegisterSplashClass(&SplashWindow::Procedure)) return nullptr;
  // Whether a window can be made here at all: under Wine without an X display it cannot, and
  // the program runs headless.
  HWND probe = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, kSplashClass, L"", WS_POPUP, 0, 0,
                               1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) return nullptr;
  DestroyWindow(probe);
  return std::make_unique<Win32Toolkit>();
}

}  // namespace platform
