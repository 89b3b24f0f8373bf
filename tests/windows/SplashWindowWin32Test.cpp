// The splash window on Windows, on a real screen: what a pushed picture puts there, the mouse as
// the window reports it, the screen's size and the error box. Under Wine the screen is an X
// server (Xvfb with xcompmgr for the transparency); without a display every window test is
// skipped.
//
// This test brings its own main: started with --toolkit-probe it only prints whether a toolkit
// could be made, "windowed" or "headless".

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bitmap32.h"
#include "platform/Toolkit.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32Toolkit.h"

namespace {

using platform::TMouseButton;
using platform::win32::Wide;

// Serves the messages waiting for this thread.
void PumpPending() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Serves this thread's messages until `done` holds; false once half a minute has passed, far
// beyond what a busy machine's compositor and X server take.
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    PumpPending();
    Sleep(10);
  }
  return true;
}

// The screen's pixels in a rectangle, as words 0x00RRGGBB, row after row.
std::vector<std::uint32_t> ScreenPixels(const RECT& area) {
  const int width = area.right - area.left, height = area.bottom - area.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  GdiFlush();
  const auto* words = static_cast<const std::uint32_t*>(bits);
  std::vector<std::uint32_t> pixels(words, words + static_cast<std::size_t>(width) * height);
  for (std::uint32_t& pixel : pixels)
    pixel &= 0xFFFFFF;
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// A premultiplied word at constant alpha over an opaque screen pixel: source over.
std::uint32_t Over(std::uint32_t word, std::uint8_t constantAlpha, std::uint32_t below) {
  const double scale = constantAlpha / 255.0;
  const double cover = (word >> 24) * scale / 255.0;
  std::uint32_t out = 0;
  for (const int shift : {16, 8, 0}) {
    const double mixed = (word >> shift & 0xFF) * scale + (below >> shift & 0xFF) * (1 - cover);
    out |= static_cast<std::uint32_t>(mixed + 0.5) << shift;
  }
  return out;
}

// Whether two screen words agree within the rounding of an 8-bit compositor.
bool Near(std::uint32_t a, std::uint32_t b) {
  for (const int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 3)
      return false;
  }
  return true;
}

// How many pixels of the screen differ from what is expected, and the first of them.
struct Mismatch {
  int count = 0;
  int x = 0, y = 0;
  std::uint32_t seen = 0, expected = 0;
};

Mismatch Compare(const std::vector<std::uint32_t>& seen, const std::vector<std::uint32_t>& expected,
                 int width) {
  Mismatch mismatch;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (Near(seen[i], expected[i])) continue;
    if (mismatch.count++ == 0) {
      mismatch.x = static_cast<int>(i % width);
      mismatch.y = static_cast<int>(i / width);
      mismatch.seen = seen[i];
      mismatch.expected = expected[i];
    }
  }
  return mismatch;
}

// The screen at `area` shows `expected` (a few seconds are allowed for the compositor).
void ExpectScreen(const RECT& area, const std::vector<std::uint32_t>& expected) {
  Mismatch mismatch;
  PumpUntil([&] {
    mismatch = Compare(ScreenPixels(area), expected, area.right - area.left);
    return mismatch.count == 0;
  });
  EXPECT_EQ(mismatch.count, 0) << "first at " << mismatch.x << "," << mismatch.y << ": screen "
                               << std::hex << mismatch.seen << ", expected " << mismatch.expected;
}

struct Click {
  TMouseButton button;
  int x, y;
  bool operator==(const Click&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Click& click) {
  return out << static_cast<int>(click.button) << " at " << click.x << "," << click.y;
}

// One move of the pointer, or a press or a release of a button where it is.
struct Step {
  enum Kind { kMove, kPress, kRelease } kind;
  POINT point{};
  TMouseButton button = TMouseButton::mbLeft;
};
Step MoveTo(int x, int y) {
  return {Step::kMove, {x, y}};
}
Step Press(TMouseButton button) {
  return {Step::kPress, {}, button};
}
Step Release(TMouseButton button) {
  return {Step::kRelease, {}, button};
}

// Whether the screen is an X server that xdotool can drive (under Wine).
bool XdotoolAvailable() {
  return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) != 0 &&
         GetFileAttributesW(L"Z:\\usr\\bin\\xdotool") != INVALID_FILE_ATTRIBUTES;
}

// Moves the pointer and presses and releases buttons as a user does. Under Wine that is through
// the X server, with xdotool: Wine then gets the events of a real mouse, along with the X
// server's pointer grab that carries a release to the window pressed on (Wine's SendInput goes
// around the X server). On Windows it is SendInput. The steps happen in order.
void Gesture(const std::vector<Step>& steps) {
  if (XdotoolAvailable()) {
    // One xdotool run for the whole gesture, so that its steps cannot overtake one another.
    const char* buttons[] = {"1", "3", "2"};  // left, right, middle
    std::wstring command = L"xdotool";
    for (const Step& step : steps) {
      const std::string button = buttons[static_cast<int>(step.button)];
      command += step.kind == Step::kMove
                     ? Wide(" mousemove " + std::to_string(step.point.x) + " " +
                            std::to_string(step.point.y))
                     : Wide((step.kind == Step::kPress ? " mousedown " : " mouseup ") + button);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(L"Z:\\usr\\bin\\xdotool", command.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &process));
    // Its end is not waited for (Wine reports the end of a Unix program late); the window's
    // callbacks tell when its events have arrived.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return;
  }
  // One SendInput call for the whole gesture: the system queues its inputs in order, with no
  // other input between them. Moves are absolute, in 1/65536ths of the primary screen (the
  // smallest such value that lands on the pixel).
  const DWORD flags[][2] = {{MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
                            {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP},
                            {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP}};
  const LONG width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  std::vector<INPUT> inputs;
  for (const Step& step : steps) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    if (step.kind == Step::kMove) {
      input.mi.dx = (step.point.x * 65536 + width - 1) / width;
      input.mi.dy = (step.point.y * 65536 + height - 1) / height;
      input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    } else {
      input.mi.dwFlags = flags[static_cast<int>(step.button)][step.kind == Step::kPress ? 0 : 1];
    }
    inputs.push_back(input);
  }
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
            inputs.size());
}

class SplashWindow : public ::testing::Test {
 protected:
  // A picture of four columns: opaque, half transparent, transparent, and colour above its alpha
  // (as text drawn over a transparent band leaves it).
  static constexpr int kWidth = 64, kHeight = 40;
  static constexpr std::uint32_t kColumns[4] = {0xFFC83214, 0x80402010, 0x00000000, 0x40FF8040};
  static constexpr std::uint32_t kClamped[4] = {0xFFC83214, 0x80402010, 0x00000000, 0x40404040};

  void SetUp() override {
    toolkit = platform::CreateWin32Toolkit();
    if (!toolkit) GTEST_SKIP() << "no display: no window can be made";
    window = toolkit->CreateSplashWindow();
    window->onMouseDown = [this](TMouseButton button, int x, int y) {
      downs.push_back({button, x, y});
    };
    window->onMouseUp = [this](TMouseButton button, int x, int y) {
      ups.push_back({button, x, y});
    };
    picture.SetSize(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x)
        picture.SetPixel(x, y, kColumns[x * 4 / kWidth]);
    }
  }

  void TearDown() override {
    // A button left down by a failed step would hold the next test's clicks.
    if (GetCapture() != nullptr) ReleaseCapture();
  }

  static RECT Area(int left, int top) { return {left, top, left + kWidth, top + kHeight}; }

  // Shows the picture at (left, top) and waits until the screen has it.
  void ShowAt(int left, int top) {
    const std::vector<std::uint32_t> below = ScreenPixels(Area(left, top));
    window->Place(left, top, kWidth, kHeight);
    ASSERT_TRUE(window->MakeLayered());
    window->PushLayered(picture, 255);
    window->SetVisible(true);
    ExpectScreen(Area(left, top), Composed(255, below));
  }

  // What the screen shows with the picture at `constantAlpha` over `below`.
  static std::vector<std::uint32_t> Composed(std::uint8_t constantAlpha,
                                             const std::vector<std::uint32_t>& below) {
    std::vector<std::uint32_t> expected(below.size());
    for (std::size_t i = 0; i < below.size(); ++i)
      expected[i] = Over(kClamped[(i % kWidth) * 4 / kWidth], constantAlpha, below[i]);
    return expected;
  }

  std::unique_ptr<platform::TToolkit> toolkit;
  std::unique_ptr<platform::TNativeWindow> window;
  TBitmap32 picture;
  std::vector<Click> downs, ups;
};

TEST_F(SplashWindow, APushedPictureShowsAtItsPlaceScaledByItsConstantAlpha) {
  const int left = 200, top = 150;
  const std::vector<std::uint32_t> below = ScreenPixels(Area(left, top));
  ASSERT_NO_FATAL_FAILURE(ShowAt(left, top));

  // The fade: the whole picture at a constant alpha.
  window->PushLayered(picture, 128);
  ExpectScreen(Area(left, top), Composed(128, below));

  // Moved: the picture goes along and the old place shows what is below again.
  const int newLeft = 420, newTop = 330;
  const std::vector<std::uint32_t> belowNew = ScreenPixels(Area(newLeft, newTop));
  window->Place(newLeft, newTop, kWidth, kHeight);
  ExpectScreen(Area(newLeft, newTop), Composed(128, belowNew));
  ExpectScreen(Area(left, top), below);

  window->SetVisible(false);
  ExpectScreen(Area(newLeft, newTop), belowNew);
}

TEST_F(SplashWindow, PressesAndReleasesArriveInWindowCoordinates) {
  const int left = 300, top = 200;
  ASSERT_NO_FATAL_FAILURE(ShowAt(left, top));
  for (const TMouseButton button :
       {TMouseButton::mbLeft, TMouseButton::mbRight, TMouseButton::mbMiddle}) {
    SCOPED_TRACE(static_cast<int>(button));
    downs.clear(), ups.clear();
    Gesture(
        {MoveTo(left + 10, top + 12), Press(button), MoveTo(left + 11, top + 30), Release(button)});
    ASSERT_TRUE(PumpUntil([&] { return !ups.empty(); })) << "no release arrived";
    EXPECT_EQ(downs, (std::vector<Click>{{button, 10, 12}}));
    EXPECT_EQ(ups, (std::vector<Click>{{button, 11, 30}}));
  }
}

TEST_F(SplashWindow, OnlyTheLeftButtonsReleaseArrivesOutsideTheWindow) {
  const int left = 300, top = 200;
  ASSERT_NO_FATAL_FAILURE(ShowAt(left, top));
  const TMouseButton l = TMouseButton::mbLeft, r = TMouseButton::mbRight;
  const struct {
    const char* name;
    std::vector<Step> gesture;
    std::vector<Click> downs, ups;
  } cases[] = {
      // The left press captures the mouse: its release far left of and below the window arrives.
      {"left released outside",
       {MoveTo(left + 5, top + 5), Press(l), MoveTo(left - 40, top + kHeight + 7), Release(l)},
       {{l, 5, 5}},
       {{l, -40, kHeight + 7}}},
      // The right press does not. The left click after it marks the end: input arrives in order.
      {"right released outside",
       {MoveTo(left + 5, top + 5), Press(r), MoveTo(left - 40, top + 5), Release(r),
        MoveTo(left + 6, top + 6), Press(l), Release(l)},
       {{r, 5, 5}, {l, 6, 6}},
       {{l, 6, 6}}},
      // Nor does it count while the left button holds the capture.
      {"right released outside while the left is down",
       {MoveTo(left + 5, top + 5), Press(l), Press(r), MoveTo(left - 40, top + 5), Release(r),
        Release(l)},
       {{l, 5, 5}, {r, 5, 5}},
       {{l, -40, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    downs.clear(), ups.clear();
    Gesture(c.gesture);
    ASSERT_TRUE(PumpUntil([&] { return ups.size() >= c.ups.size(); })) << "no release arrived";
    EXPECT_EQ(downs, c.downs);
    EXPECT_EQ(ups, c.ups);
    EXPECT_EQ(GetCapture(), nullptr) << "the capture outlived the release";
  }
}

TEST_F(SplashWindow, TheScreenIsThePrimaryMonitor) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
  const platform::TScreenSize screen = toolkit->Screen();
  EXPECT_EQ(screen.width, monitor.rcMonitor.right - monitor.rcMonitor.left);
  EXPECT_EQ(screen.height, monitor.rcMonitor.bottom - monitor.rcMonitor.top);
  EXPECT_GT(screen.width, 0);
}

// The texts of a window's children (a message box's message is one of them).
BOOL CALLBACK CollectText(HWND child, LPARAM texts) {
  wchar_t text[256] = L"";
  GetWindowTextW(child, text, 256);
  reinterpret_cast<std::vector<std::wstring>*>(texts)->push_back(text);
  return TRUE;
}

TEST_F(SplashWindow, TheErrorBoxShowsTitleAndMessageUntilItIsAnswered) {
  const std::wstring title = L"OrvoLauncher error box test";
  std::vector<std::wstring> texts;
  bool found = false;
  // The box is modal: another thread finds it, reads it and answers it.
  std::thread answer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (HWND box = FindWindowW(nullptr, title.c_str())) {
        found = true;
        EnumChildWindows(box, &CollectText, reinterpret_cast<LPARAM>(&texts));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return;
      }
      Sleep(20);
    }
  });
  toolkit->ShowErrorBox("OrvoLauncher error box test", "Cannot open file \"C:/x/\xC3\xA9.png\".");
  answer.join();
  ASSERT_TRUE(found);
  EXPECT_NE(std::find(texts.begin(), texts.end(), Wide("Cannot open file \"C:/x/\xC3\xA9.png\".")),
            texts.end());
}

// ORVO_HEADLESS=1 asks for no toolkit, display or not. (Without a display no window can be made
// and there is none either: run this program with --toolkit-probe and no DISPLAY under Wine; it
// prints "headless". A child started from here would not do: Wine hands it the X display all the
// same.)
TEST(Win32Toolkit, HeadlessWhenAskedTo) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"ORVO_HEADLESS", L"1"));
  EXPECT_EQ(platform::CreateWin32Toolkit(), nullptr);
  ASSERT_TRUE(SetEnvironmentVariableW(L"ORVO_HEADLESS", nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--toolkit-probe") {
    std::puts(platform::CreateWin32Toolkit() ? "windowed" : "headless");
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
