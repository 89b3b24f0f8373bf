// The launcher with a toolkit that is made only when something must be shown: a run with no
// update never makes it; an update run makes it at the first large progress report, and the
// window then takes the splash's state; an error report makes it too.

#include "launcher/Unit1.h"
#include "platform/DeferredToolkit.h"
#include "tests/support/LauncherFixture.h"
#include "tests/support/RecordingToolkit.h"

namespace testsupport {
namespace {

class DeferredLauncher : public LauncherTest {
 public:
  DeferredLauncher() {
    settings.appDir = appDir;
    settings.infoPageURL = "http://updates.orvo.example/OrvoDemoUpdate/metatags.tags";
    std::string publicKey = ORVO_TEST_PUBLISHER_KEY;
    publicKey.replace(publicKey.rfind(".pem"), 4, ".pub.pem");
    settings.trustedKeys = platform::LoadPublicKeysPemFile(publicKey);
    settings.productName = "Orvo Command";
    toolkit = platform::CreateDeferredToolkit(
        [this] {
          ++loads;
          return std::make_unique<Forwarding>(recording);
        },
        [] {
          return std::optional<platform::TScreenSize>({1280, 1024});
        });
  }

  void Run() { RunLauncher(*toolkit, application, settings); }

  // Lends the test's recording toolkit to the deferred one, which owns what it loads.
  struct Forwarding : platform::TToolkit {
    explicit Forwarding(RecordingToolkit& r) : real(r) {}
    bool Windowed() const override { return true; }
    std::unique_ptr<platform::TNativeWindow> CreateSplashWindow() override {
      return real.CreateSplashWindow();
    }
    platform::TScreenSize Screen() const override { return real.Screen(); }
    void ShowErrorBox(const std::string& title, const std::string& message) override {
      real.ShowErrorBox(title, message);
    }
    RecordingToolkit& real;
  };

  RecordingToolkit recording;
  std::unique_ptr<platform::TToolkit> toolkit;
  TLauncherSettings settings;
  int loads = 0;
};

TEST_F(DeferredLauncher, ARunWithNoUpdateNeverMakesTheToolkit) {
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("0.1", "")));
  Run();
  EXPECT_TRUE(WaitForLog("main ended"));
  EXPECT_EQ(loads, 0);
}

TEST_F(DeferredLauncher, AnUpdateMakesTheWindowAtItsFirstShowingWithTheSplashsState) {
  const std::string installer =
      SignedInstaller(log, 600000, ReadFile(ORVO_TEST_PUBLISHER_KEY), sandbox);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("2.0", installer)));
  server.Route("/Setup.bin", Reply::Ok(installer));
  Run();
  ASSERT_TRUE(WaitForLog("main ended"));
  EXPECT_EQ(Whos(), (std::vector<std::string>{"installer began", "installer ended", "main began",
                                              "main ended"}));
  EXPECT_EQ(loads, 1);
  const WindowRecord& window = recording.Window();
  ASSERT_FALSE(window.pushes.empty());
  // The first picture the window gets is the splash as it stood: the bare background at the
  // normal alpha, already centred and on screen.
  const Push& first = window.pushes.front();
  EXPECT_EQ(first.alpha, 235);
  EXPECT_EQ(first.picture.Width(), 380);
  EXPECT_EQ(first.left, (1280 - 380) / 2);
  EXPECT_EQ(first.top, (1024 - 222) / 2);
  EXPECT_TRUE(window.everVisible);
  // The rest goes on as always: the fade's 23 pictures end the run, off screen at the end.
  ASSERT_GE(window.pushes.size(), 23u);
  EXPECT_EQ(window.pushes.back().alpha, 10);
  EXPECT_EQ(window.top, kOffScreenTop);
}

TEST_F(DeferredLauncher, AnErrorReportMakesTheToolkit) {
  WriteFile(appDir + kBackgroundFile, "not a picture");
  Run();
  EXPECT_TRUE(WaitForLog("main ended"));
  EXPECT_EQ(loads, 1);
  ASSERT_EQ(recording.errors.size(), 1u);
  EXPECT_NE(recording.errors[0].find(kBackgroundFile), std::string::npos);
}

}  // namespace
}  // namespace testsupport
