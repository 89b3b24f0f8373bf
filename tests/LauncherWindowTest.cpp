// The launcher program on a real window under Xvfb with a compositor: the splash on screen
// during a slow download, and the user's abort by real presses in the abort zone.

#include "launcher/Unit1.h"
#include "platform/Png.h"
#include "tests/support/LauncherFixture.h"
#include "tests/support/TestDisplay.h"

namespace testsupport {
namespace {

// The drawn background is 380 x 222; the screen 1280 x 1024.
constexpr int kLeft = (1280 - 380) / 2;
constexpr int kTop = (1024 - 222) / 2;

const auto* const kDisplay = AddTestDisplay({.compositor = true});

class LauncherWindow : public LauncherProgramTest {
 public:
  LauncherWindow() {
    unsetenv("ORVO_HEADLESS");
    // A large update that arrives slowly, so the splash stays up.
    const std::string installer = SignedInstaller(log, 2000000, privateKey, sandbox);
    server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("2.0", installer)));
    server.Route("/Setup.bin", SlowSteadyDownload(installer));
  }

  // Whether the splash covers the screen point (x, y) of the picture.
  bool SplashAt(int x, int y) const { return TestDisplay().WindowAt(kLeft + x, kTop + y) != 0; }
  bool WaitForSplash() {
    return WaitFor([&] { return SplashAt(100, 100); }, std::chrono::seconds(60));
  }
  TBitmap32 Screenshot() {
    const std::string path = sandbox.File("screen.png");
    TestDisplay().Screenshot(path);
    TBitmap32 screen;
    platform::LoadPng(screen, path);
    return screen;
  }
  // The red level on screen at (x, y) of the picture (the screenshot is opaque).
  static int Red(const TBitmap32& screen, int x, int y) {
    return (screen.Pixel(kLeft + x, kTop + y) >> 16) & 0xff;
  }
  void PressAndRelease(int x, int y, int button = 1) {
    TestDisplay().Press(kLeft + x, kTop + y, button);
    TestDisplay().Release(kLeft + x, kTop + y, button);
  }
};

TEST_F(LauncherWindow, TheSplashIsCentredWithItsStatusLineDuringADownload) {
  const pid_t launcher = StartLauncherProgram();
  ASSERT_TRUE(WaitForSplash());
  // The status line is drawn at the next spinner tick; wait until dark text shows at its place.
  TBitmap32 screen;
  const bool text = WaitFor(
      [&] {
        screen = Screenshot();
        for (int y = 60; y < 76; ++y)
          for (int x = 190; x < 260; ++x)
            if (Red(screen, x, y) < 130) return true;
        return false;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(text) << "no status line at (190, 60)";
  // Centred: the card's corners are inside the window, the screen beyond them is the root.
  EXPECT_TRUE(SplashAt(20, 20));
  EXPECT_TRUE(SplashAt(360, 200));
  EXPECT_EQ(TestDisplay().WindowAt(kLeft - 5, kTop + 100), 0u);
  EXPECT_EQ(TestDisplay().WindowAt(kLeft + 385, kTop + 100), 0u);
  // Translucent: the card's light colour is blended with the grey root at 235/255 or less.
  EXPECT_GT(Red(screen, 300, 120), 180);
  EXPECT_LT(Red(screen, 300, 120), 250);

  // A right or middle click in the zone does nothing; a left click aborts.
  PressAndRelease(300, 190, 3);
  PressAndRelease(300, 190, 2);
  EXPECT_FALSE(WaitForLog("main began", std::chrono::milliseconds(500)));
  EXPECT_TRUE(SplashAt(100, 100)) << "the download goes on";
  PressAndRelease(300, 190, 1);
  EXPECT_EQ(WaitForLauncherProgram(launcher), 0);
}

TEST_F(LauncherWindow, PressesOutsideTheZoneDoNothingAndAPressInsideAborts) {
  const pid_t launcher = StartLauncherProgram();
  ASSERT_TRUE(WaitForSplash());
  // Presses just outside each edge of the zone, each released: nothing happens.
  for (const auto& [x, y] : {std::pair{260, 190}, {358, 190}, {300, 178}, {300, 202}})
    PressAndRelease(x, y);
  // A press inside, then a press outside with another button before the release: disarmed.
  TestDisplay().Press(kLeft + 300, kTop + 190, 1);
  PressAndRelease(100, 100, 3);
  TestDisplay().Release(kLeft + 300, kTop + 190, 1);
  // Only the left button captures the mouse: a right press in the zone released outside the
  // window never reaches the splash.
  TestDisplay().Press(kLeft + 300, kTop + 190, 3);
  TestDisplay().Release(kLeft + 600, kTop + 400, 3);
  EXPECT_FALSE(WaitForLog("main began", std::chrono::milliseconds(500)));
  EXPECT_TRUE(SplashAt(100, 100)) << "the download goes on";

  // The zone's corner pixel arms it; the release may happen anywhere.
  TestDisplay().Press(kLeft + 357, kTop + 201, 1);
  TestDisplay().Release(kLeft + 600, kTop + 400, 1);
  EXPECT_EQ(WaitForLauncherProgram(launcher), 0);
  EXPECT_TRUE(WaitForLog("main ended"));
  EXPECT_EQ(Whos(), (std::vector<std::string>{"main began", "main ended"})) << "no installer ran";
  EXPECT_FALSE(std::filesystem::exists(appDir + "Setup.bin")) << "the partial file is deleted";
  EXPECT_LT(server.Requests().size(), 3u);
}

// The toolkit's own settings stay its own: with the splash shown, the installer and the main
// program get the environment the launcher was given.
TEST_F(LauncherWindow, TheProgramsItStartsGetTheEnvironmentItWasGiven) {
  const std::string installerEnvironment = sandbox.File("installer.env");
  const std::string mainEnvironment = sandbox.File("main.env");
  TestKey publisher;
  publisher.privatePem = privateKey;
  const std::string installer =
      Signed(TestProgram({.log = log, .who = "installer", .environment = installerEnvironment},
                         600000 - platform::kSignatureBlockSize),
             publisher, sandbox);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("2.0", installer)));
  Reply slow = Reply::Ok(installer);  // a second or so: the splash shows
  slow.trickle = true;
  slow.trickleBytes = 1000;
  server.Route("/Setup.bin", slow);
  WriteTestProgram(appDir + kMainProgram,
                   {.log = log, .who = "main", .environment = mainEnvironment});
  unsetenv("GDK_GL");
  setenv("DESKTOP_STARTUP_ID", "orvo-test_TIME1", 1);
  const pid_t launcher = StartLauncherProgram();
  unsetenv("DESKTOP_STARTUP_ID");
  EXPECT_TRUE(WaitForSplash());
  EXPECT_EQ(WaitForLauncherProgram(launcher), 0);
  ASSERT_TRUE(WaitForLog("main ended"));
  for (const auto& file : {installerEnvironment, mainEnvironment}) {
    const std::string environment = "\n" + ReadFile(file);
    EXPECT_NE(environment.find("\nDESKTOP_STARTUP_ID=orvo-test_TIME1\n"), std::string::npos)
        << file;
    EXPECT_EQ(environment.find("\nGDK_GL="), std::string::npos) << file;
    // Nor does a signal that the launcher's libraries ignore stay ignored in its programs.
    EXPECT_NE(environment.find("\nSIGPIPE=default\n"), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace testsupport
