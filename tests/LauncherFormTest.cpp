// The launcher form in this process, with a toolkit that records every pushed picture: the
// splash's pixels, the window's place, the fade, the mouse, the close sequence, and a spinner
// tick whose picture is refused.

#include <glib.h>

#include "launcher/Unit1.h"
#include "platform/Png.h"
#include "platform/TextRenderer.h"
#include "tests/support/LauncherFixture.h"
#include "tests/support/Pictures.h"
#include "tests/support/RecordingToolkit.h"

namespace testsupport {
namespace {

class LauncherForm : public LauncherTest {
 public:
  LauncherForm() {
    settings.appDir = appDir;
    settings.infoPageURL = "http://updates.orvo.example/OrvoDemoUpdate/metatags.tags";
    // The publisher key that UpdatePage signs the release statements with.
    settings.trustedKeys = platform::LoadPublicKeysPemFile(
        std::filesystem::path(ORVO_TEST_PUBLISHER_KEY).replace_filename("publisher.pub.pem"));
  }

  // Runs the launcher as the program entry does, with this test's toolkit.
  void Run() { RunLauncher(toolkit, application, settings); }

  // A form whose splash is prepared, for driving its handlers one by one.
  std::unique_ptr<TForm1> PreparedForm() {
    auto form = std::make_unique<TForm1>(nullptr, toolkit, application, settings);
    form->PrepareSplash();
    return form;
  }

  // The background as the splash holds it (premultiplied).
  TBitmap32 Background() const {
    TBitmap32 picture;
    platform::LoadPng(picture, appDir + kBackgroundFile);
    return picture;
  }

  // The status line drawn the way the splash must show it, for comparison.
  TBitmap32 Expected(const std::string& text) const {
    TBitmap32 picture = Background();
    TBitmap32 alpha;
    platform::AlphaToGrey(alpha, picture);
    picture.Font() = {"Verdana", 10, true};
    TextRenderer renderer;
    renderer.RenderText(picture, 190, 60, text, platform::Color32(90, 90, 90));
    platform::IntensityToAlpha(picture, alpha);
    return picture;
  }

  static bool SamePixels(const TBitmap32& a, const TBitmap32& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::equal(a.Bits(), a.Bits() + a.Width() * a.Height(), b.Bits());
  }

  void Press(int x, int y, TMouseButton button = TMouseButton::mbLeft) {
    toolkit.Window().window->onMouseDown(button, x, y);
  }
  void Release(int x, int y, TMouseButton button = TMouseButton::mbLeft) {
    toolkit.Window().window->onMouseUp(button, x, y);
  }
  int MainStarts() {
    WaitForLog("main ended");
    const auto lines = Log();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("main began", 0) == 0;
    }));
  }

  const std::string privateKey = ReadFile(ORVO_TEST_PUBLISHER_KEY);
  RecordingToolkit toolkit;
  TLauncherSettings settings;
};

TEST_F(LauncherForm, AFailedCheckEndsUnseenWithTheFadeAndTheMainProgram) {
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("", "")));
  Run();

  const WindowRecord& window = toolkit.Window();
  EXPECT_FALSE(window.everVisible);
  ASSERT_EQ(window.pushes.size(), 1u + 1u + 23u);
  // The bare background, off screen, centred horizontally, at the normal alpha.
  const Push& first = window.pushes.front();
  EXPECT_TRUE(SamePixels(first.picture, Background()));
  EXPECT_EQ(first.alpha, 235);
  EXPECT_EQ(first.top, -1000);
  EXPECT_EQ(first.left, (1280 - 380) / 2);
  EXPECT_EQ(std::make_pair(first.width, first.height), std::make_pair(380, 222));
  // "Done!" as it is, then the fade: 230 down to 10, at least 10 ms apart, never 0.
  EXPECT_TRUE(SamePixels(window.pushes[1].picture, Expected("Done!")));
  for (int step = 0; step < 23; ++step) {
    const Push& push = window.pushes[2 + step];
    EXPECT_EQ(push.alpha, 230 - 10 * step);
    EXPECT_TRUE(SamePixels(push.picture, window.pushes[1].picture));
    EXPECT_GE(push.when - window.pushes[1 + step].when, std::chrono::milliseconds(10));
  }
  EXPECT_EQ(window.top, -1000);
  EXPECT_TRUE(application.Terminated());
  EXPECT_EQ(MainStarts(), 1);
}

TEST_F(LauncherForm, OnlyTransfersOf9000BytesOrMoreShowTheWindow) {
  for (const std::size_t size : {8999u, 9000u}) {
    SCOPED_TRACE(size);
    RecordingToolkit fresh;
    server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("", "", "Setup.bin", size)));
    RunLauncher(fresh, application, settings);
    EXPECT_EQ(fresh.Window().everVisible, size == 9000u);
  }
}

TEST_F(LauncherForm, ProgressCentresTheWindowAndSetsTheText) {
  auto form = PreparedForm();
  form->WebUpdateDownload(form.get(), 8999, 100);
  EXPECT_FALSE(toolkit.Window().visible);
  EXPECT_EQ(form->State().DownloadedBytes, 0);

  const struct {
    std::int32_t total, downloaded;
    const char* text;
  } cases[] = {
      {9000, 0, "Downloading 0%  "},
      {9000, 9000, "Downloading 100%  "},
      {40000000, 30000000, "Downloading 75%  "},
      {9000, 9999, "Downloading 111%  "},
      {2147483647, 2147483646, "Downloading 99%  "},
  };
  for (const auto& c : cases) {
    form->WebUpdateDownload(form.get(), c.total, c.downloaded);
    EXPECT_EQ(form->State().StatusText, c.text);
    EXPECT_EQ(form->State().DownloadedBytes, c.downloaded);
  }
  EXPECT_TRUE(toolkit.Window().visible);
  EXPECT_EQ(toolkit.Window().top, (1024 - 222) / 2);
  EXPECT_EQ(toolkit.Window().left, (1280 - 380) / 2);
}

TEST_F(LauncherForm, SpinnerTurnsOnePhasePerTickAndKeepsTheAlpha) {
  auto form = PreparedForm();
  form->WebUpdateDownload(form.get(), 10000, 5000);
  const auto before = toolkit.Window().pushes.size();
  for (int tick = 0; tick < 4; ++tick) form->Timer1Timer(form.get());

  const auto& pushes = toolkit.Window().pushes;
  ASSERT_EQ(pushes.size(), before + 4);
  const char* glyphs[] = {"/", "-", "\\", "|"};
  const TBitmap32 background = Background();
  for (int tick = 0; tick < 4; ++tick) {
    const TBitmap32& picture = pushes[before + tick].picture;
    EXPECT_TRUE(SamePixels(picture, Expected(std::string("Downloading 50%   ") + glyphs[tick])))
        << "tick " << tick;
    // Text changes colours only: every pixel keeps the background's alpha, and nothing above
    // or left of the status line's cell changes.
    for (int y = 0; y < picture.Height(); ++y) {
      for (int x = 0; x < picture.Width(); ++x) {
        ASSERT_EQ(picture.Pixel(x, y) >> 24, background.Pixel(x, y) >> 24);
        if (x < 190 || y < 60) {
          ASSERT_EQ(picture.Pixel(x, y), background.Pixel(x, y));
        }
      }
    }
  }
  // The text colour itself appears where the glyphs cover whole pixels.
  const TBitmap32& last = pushes.back().picture;
  int textPixels = 0;
  for (int y = 60; y < 80; ++y)
    for (int x = 190; x < 280; ++x) textPixels += (last.Pixel(x, y) & 0xffffff) == 0x5a5a5a;
  EXPECT_GT(textPixels, 10);
}

TEST_F(LauncherForm, AShorterLineLeavesNoTraceAndTextIsClippedAtTheEdges) {
  auto form = PreparedForm();
  form->WebUpdateDownload(form.get(), 10000, 10000);
  form->Timer1Timer(form.get());
  TCloseAction action = caHide;
  form->FormClose(form.get(), action);
  const auto& pushes = toolkit.Window().pushes;
  EXPECT_TRUE(SamePixels(pushes[pushes.size() - 24].picture, Expected("Done!")));

  // A background so small that the line runs past its right and bottom edges.
  WritePng(appDir + kBackgroundFile, TestBackground(230, 70));
  RecordingToolkit small;
  TForm1 clipped(nullptr, small, application, settings);
  clipped.PrepareSplash();
  clipped.WebUpdateDownload(&clipped, 10000, 10000);
  clipped.Timer1Timer(&clipped);
  EXPECT_TRUE(SamePixels(small.Window().pushes.back().picture, Expected("Downloading 100%   /")));
}

TEST_F(LauncherForm, TheCloseSequenceRunsOnceAndNothingDrawsAfterIt) {
  // A page that cannot be fetched raises two errors; the second finds the sequence done.
  server.Route("/OrvoDemoUpdate/metatags.tags", NoReply());
  Run();
  EXPECT_EQ(toolkit.Window().pushes.size(), 1u + 1u + 23u);
  EXPECT_EQ(MainStarts(), 1);

  auto form = PreparedForm();
  TCloseAction action = caHide;
  form->FormClose(form.get(), action);
  const auto pushes = toolkit.Window().pushes.size();
  form->Timer1Timer(form.get());  // a tick served after the close
  form->FormClose(form.get(), action);
  form->WebUpdateAfterDownload(form.get(), "");
  EXPECT_EQ(toolkit.Window().pushes.size(), pushes);
}

TEST_F(LauncherForm, AbortZoneArmsExactlyWithinItsBounds) {
  auto form = PreparedForm();
  const struct {
    int x, y;
    bool armed;
  } cases[] = {
      {261, 179, true}, {357, 201, true}, {300, 190, true},  {260, 179, false},
      {358, 190, false}, {300, 178, false}, {300, 202, false}, {0, 0, false},
  };
  for (const auto& c : cases) {
    Press(c.x, c.y, TMouseButton::mbRight);
    EXPECT_EQ(form->State().AbortArmed, c.armed) << c.x << "," << c.y;
  }
  // A press outside and a release inside does nothing; a press inside then outside disarms.
  Press(100, 100);
  Release(300, 190);
  Press(300, 190);
  Press(10, 10, TMouseButton::mbMiddle);
  Release(300, 190);
  EXPECT_FALSE(form->State().CloseDone);
}

TEST_F(LauncherForm, AnAbortDuringTheDownloadStopsItAndStartsTheMainProgram) {
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("2.0", installer)));
  Reply slow = Reply::Ok(installer);
  slow.trickle = true;  // reads keep coming, and messages are served after each
  server.Route("/Setup.bin", slow);
  g_timeout_add(20, [](gpointer data) -> gboolean {
    auto* self = static_cast<LauncherForm*>(data);
    if (!self->toolkit.Window().visible) return G_SOURCE_CONTINUE;
    self->Press(300, 190);
    self->Press(300, 190);  // a double click: the second release finds the launcher closing
    self->Release(300, 190);
    self->Release(300, 190);
    return G_SOURCE_REMOVE;
  }, this);

  Run();
  const auto& pushes = toolkit.Window().pushes;
  EXPECT_TRUE(std::any_of(pushes.begin(), pushes.end(),
                          [&](const Push& p) { return SamePixels(p.picture, Expected("Aborted!")); }));
  EXPECT_TRUE(SamePixels(pushes[pushes.size() - 24].picture, Expected("Done!")));
  EXPECT_FALSE(std::filesystem::exists(appDir + "Setup.bin")) << "the partial file is deleted";
  EXPECT_EQ(MainStarts(), 1);
  for (const auto& line : Log()) EXPECT_EQ(line.rfind("installer", 0), std::string::npos);
}

TEST_F(LauncherForm, AnAbortDuringTheInstallerWaitEndsTheWaitAtOnce) {
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox, 3);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("2.0", installer)));
  server.Route("/Setup.bin", Reply::Ok(installer));
  g_timeout_add(20, [](gpointer data) -> gboolean {
    auto* self = static_cast<LauncherForm*>(data);
    if (!std::filesystem::exists(self->log)) return G_SOURCE_CONTINUE;
    self->Press(261, 201);
    self->Release(500, 500);  // released outside the window: still an abort
    return G_SOURCE_REMOVE;
  }, this);

  Run();
  ASSERT_TRUE(WaitForLog("installer ended"));
  const auto lines = Log();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("installer began", 0), 0u);
  EXPECT_EQ(lines[1].rfind("main began", 0), 0u) << "the main program starts beside the installer";
}

TEST_F(LauncherForm, ATickThatFailsToDrawIsReportedAndTheDownloadAndTheInstallerWaitGoOn) {
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox, 2);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("2.0", installer)));
  Reply slow = Reply::Ok(installer);
  slow.trickle = true;  // about 1.5 s: several ticks during the download
  slow.trickleBytes = 20000;
  slow.trickleDelay = std::chrono::milliseconds(50);
  server.Route("/Setup.bin", slow);
  // The window system refuses two pictures once the download shows, and two once the installer
  // runs; only the spinner's ticks draw at those times.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<LauncherForm*>(data);
        if (!self->toolkit.Window().visible) return G_SOURCE_CONTINUE;
        self->toolkit.Window().failingPushes = 2;
        return G_SOURCE_REMOVE;
      },
      this);
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<LauncherForm*>(data);
        if (!std::filesystem::exists(self->log)) return G_SOURCE_CONTINUE;
        self->toolkit.Window().failingPushes = 2;
        return G_SOURCE_REMOVE;
      },
      this);

  Run();
  ASSERT_TRUE(WaitForLog("main ended"));
  EXPECT_EQ(Whos(), (std::vector<std::string>{"installer began", "installer ended", "main began",
                                              "main ended"}))
      << "the whole update ran, and the main program started after the installer had ended";
  ASSERT_EQ(toolkit.errors.size(), 4u);
  for (const std::string& error : toolkit.errors) {
    EXPECT_NE(error.find("System Error.  Code: 5."), std::string::npos) << error;
  }
  // The spinner went on turning after the refused pictures of the installer wait.
  std::vector<TBitmap32> turns;
  for (const char* glyph : {"|", "/", "-", "\\"})
    turns.push_back(Expected(std::string("Installing ") + glyph));
  const auto& pushes = toolkit.Window().pushes;
  const auto installing = std::count_if(pushes.begin(), pushes.end(), [&](const Push& p) {
    return std::any_of(turns.begin(), turns.end(),
                       [&](const TBitmap32& turn) { return SamePixels(p.picture, turn); });
  });
  EXPECT_GE(installing, 3) << "the first picture of the wait and later ticks";
}

TEST_F(LauncherForm, ABackgroundThatCannotBeLoadedIsReportedAndTheMainProgramStillStarts) {
  std::filesystem::remove(appDir + kBackgroundFile);
  Run();
  ASSERT_EQ(toolkit.errors.size(), 1u);
  EXPECT_NE(toolkit.errors[0].find("Cannot open file \"" + appDir + kBackgroundFile + "\"."),
            std::string::npos)
      << toolkit.errors[0];
  EXPECT_TRUE(application.Terminated());
  EXPECT_EQ(MainStarts(), 1);
  EXPECT_EQ(server.Requests().size(), 0u) << "no check runs without a splash";
}

}  // namespace
}  // namespace testsupport
