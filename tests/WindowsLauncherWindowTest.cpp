// The Windows launcher under Wine on a real window: Xvfb with the xcompmgr compositor, the splash
// on screen during a slow download, its status line where the Linux launcher draws it, and the
// user's abort by a real click in the abort zone.

#include <cstdio>
#include <cstdlib>

#include "launcher/Unit1.h"
#include "platform/Png.h"
#include "tests/support/Pictures.h"
#include "tests/support/TestDisplay.h"
#include "tests/support/WindowsLauncher.h"

namespace testsupport {
namespace {

// The drawn background is 380 x 222; the screen 1280 x 1024.
constexpr int kLeft = (1280 - 380) / 2;
constexpr int kTop = (1024 - 222) / 2;
// The status line's cell in the picture, short of the card's right edge (whose shade is dark).
constexpr int kStatusX = 190;
constexpr int kStatusY = 60;
constexpr int kStatusWidth = 170;

const auto* const kDisplay = AddTestDisplay({.compositor = true});

// Wine's desktop process keeps the display it was started with, so these runs have a prefix of
// their own (whose server each test stops when it ends, as every Windows launcher test does).
class OwnWinePrefix : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("ORVO_WINEPREFIX", (std::filesystem::current_path() / "wine-window-prefix").c_str(), 1);
  }
};
const auto* const kPrefix = ::testing::AddGlobalTestEnvironment(new OwnWinePrefix);

struct InkBox {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool Empty() const { return right < 0; }
  void Add(int x, int y) {
    left = std::min(left, x), top = std::min(top, y);
    right = std::max(right, x), bottom = std::max(bottom, y);
  }
};

// The dark text in the status line's cell of a screenshot whose picture's (0, 0) lies at
// (originX, originY): the text colour is 90 grey, the card behind it above 180 on screen.
InkBox StatusInk(const TBitmap32& picture, int originX, int originY, int width, int height) {
  InkBox box;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (((picture.Pixel(originX + x, originY + y) >> 16) & 0xff) < 130) box.Add(x, y);
  return box;
}

class WindowsLauncherWindow : public WindowsLauncherTest {
 public:
  WindowsLauncherWindow() {
    unsetenv("ORVO_HEADLESS");
    InstallMain();
    // A large update that arrives slowly, so the splash stays up.
    const std::string installer = SignedInstaller(log, 2000000, privateKey, sandbox);
    server.Route("/OrvoDemoUpdate/metatags.tags",
                 Reply::Ok(UpdatePage("1.1.0.0", installer, "Setup.exe")));
    server.Route("/Setup.bin", SlowSteadyDownload(installer));
  }

  void InstallMain() {
    WriteTestProgram(appDir + kMainProgram, {.log = log, .who = "main", .version = "1.0.0.0"});
  }
  bool SplashAt(int x, int y) const { return TestDisplay().WindowAt(kLeft + x, kTop + y) != 0; }
  // The window may be mapped before its first picture is on screen: the splash is there once
  // its card shows (light at (300, 120)). Wine starts the prefix's server, services and desktop
  // first, which takes a busy machine tens of seconds: the limit only catches a splash that
  // never comes.
  bool WaitForSplash() {
    return WaitFor(
        [&] {
          return SplashAt(100, 100) &&
                 ((Screenshot().Pixel(kLeft + 300, kTop + 120) >> 16) & 0xff) > 180;
        },
        std::chrono::seconds(120));
  }
  TBitmap32 Screenshot() {
    const std::string path = sandbox.File("screen.png");
    TestDisplay().Screenshot(path);
    TBitmap32 screen;
    platform::LoadPng(screen, path);
    return screen;
  }
};

TEST_F(WindowsLauncherWindow, TheStatusLineLiesWhereTheLinuxLauncherDrawsIt) {
  const pid_t launcher = StartLauncherProgram();
  ASSERT_TRUE(WaitForSplash());
  // The Linux launcher's line "Downloading 50% /", stored from its splash over the tests' own
  // background: its ink is where it differs from that background.
  const TBitmap32 stored =
      ReadPng(std::string(ORVO_TEST_DATA) + "/status-lines/380x222-downloading-50-slash.png");
  WritePng(sandbox.File("background.png"), TestBackground(380, 222));
  TBitmap32 background;
  platform::LoadPng(background, sandbox.File("background.png"));
  InkBox linux;
  for (int y = 0; y < stored.Height(); ++y)
    for (int x = 0; x < kStatusWidth; ++x)
      if (stored.Pixel(x, y) != background.Pixel(kStatusX + x, kStatusY + y)) linux.Add(x, y);
  ASSERT_FALSE(linux.Empty());

  InkBox windows;
  const bool drawn = WaitFor(
      [&] {
        const TBitmap32 screen = Screenshot();
        windows =
            StatusInk(screen, kLeft + kStatusX, kTop + kStatusY, kStatusWidth, stored.Height());
        const bool card = ((screen.Pixel(kLeft + 300, kTop + 120) >> 16) & 0xff) > 180;
        return card && !windows.Empty() && windows.bottom - windows.top < stored.Height() - 4;
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(drawn) << "no status line at (190, 60)";
  std::printf("status ink: Linux (%d, %d)-(%d, %d), Windows (%d, %d)-(%d, %d)\n", linux.left,
              linux.top, linux.right, linux.bottom, windows.left, windows.top, windows.right,
              windows.bottom);
  // Same font, size and place: the line starts and sits within 2 pixels of Linux's (its end
  // depends on the percentage reached).
  EXPECT_LE(std::abs(windows.left - linux.left), 2);
  EXPECT_LE(std::abs(windows.top - linux.top), 2);
  EXPECT_LE(std::abs(windows.bottom - linux.bottom), 2);
  // Translucent: the card is blended with the grey root, below full white.
  const TBitmap32 screen = Screenshot();
  const int red = (screen.Pixel(kLeft + 300, kTop + 120) >> 16) & 0xff;
  EXPECT_GT(red, 180);
  EXPECT_LT(red, 250);

  TestDisplay().Press(kLeft + 300, kTop + 190, 1);
  TestDisplay().Release(kLeft + 300, kTop + 190, 1);
  EXPECT_EQ(WaitForLauncherProgram(launcher), 0);
}

TEST_F(WindowsLauncherWindow, AClickInTheAbortZoneStartsTheMainProgramWithoutTheUpdate) {
  const pid_t launcher = StartLauncherProgram();
  ASSERT_TRUE(WaitForSplash());
  // Outside the zone nothing happens.
  TestDisplay().Click(kLeft + 100, kTop + 100, 1);
  EXPECT_FALSE(WaitForLog("main began", std::chrono::milliseconds(700)));
  // Pressed in the zone, released anywhere: the left button captures the mouse.
  TestDisplay().Press(kLeft + 300, kTop + 190, 1);
  TestDisplay().Release(kLeft + 600, kTop + 400, 1);
  EXPECT_EQ(WaitForLauncherProgram(launcher), 0);
  EXPECT_TRUE(WaitForLog("main ended", std::chrono::seconds(20)));
  EXPECT_EQ(Whos(), (std::vector<std::string>{"main began", "main ended"})) << "no installer ran";
  EXPECT_FALSE(std::filesystem::exists(appDir + "Setup.exe")) << "the partial file is deleted";
}

}  // namespace
}  // namespace testsupport
