// The launcher form in this process, with a toolkit that records every pushed picture: the
// splash's pixels, the window's place, the fade, the mouse, the close sequence, and a spinner
// tick whose picture is refused.

#include <glib.h>

#include <cctype>
#include <cmath>
#include <map>

#include "launcher/Unit1.h"
#include "platform/Png.h"
#include "tests/support/LauncherFixture.h"
#include "tests/support/Pictures.h"
#include "tests/support/RecordingToolkit.h"

namespace testsupport {
namespace {

// Where the form draws its status line, and in which colour.
constexpr int kStatusX = 190, kStatusY = 60;
constexpr int kTextGrey = 90;
// 10 pt at 96 dpi is a cell about 16 pixels high.
constexpr int kCellHeight = 16;

// Whether `after` is `before` with its colour channels moved toward the text colour by one
// coverage k for all three: c + (90 - c) * k / 255, give or take the rounding to 8 bits.
bool MovedTowardTheTextColour(std::uint32_t before, std::uint32_t after) {
  for (int k = 0; k <= 255; ++k) {
    bool all = true;
    for (const int shift : {0, 8, 16}) {
      const double c = before >> shift & 0xff, moved = after >> shift & 0xff;
      all = all && std::abs(moved - (c + (kTextGrey - c) * k / 255.0)) <= 1.0;
    }
    if (all) return true;
  }
  return false;
}

// The stored picture of the status area of a line of `text` on a background of the picture's
// size: its name, "380x222-downloading-50-slash.png", spells the text's words and signs.
std::string StoredLine(const TBitmap32& picture, const std::string& text) {
  const std::map<char, std::string> signs = {
      {'/', "slash"}, {'-', "dash"}, {'\\', "backslash"}, {'|', "bar"}};
  std::string name = std::to_string(picture.Width()) + "x" + std::to_string(picture.Height());
  bool newWord = true;
  for (const char c : text) {
    if (c == ' ') {
      newWord = true;
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      name += (newWord ? "-" : "") + std::string(1, static_cast<char>(std::tolower(c)));
      newWord = false;
    } else if (signs.contains(c)) {
      name += "-" + signs.at(c);
      newWord = true;
    }
  }
  return std::string(ORVO_TEST_DATA) + "/status-lines/" + name + ".png";
}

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

  // What a status line does to the background, whatever its text, told from the background
  // alone: the alpha channel stays the background's, nothing changes above or left of the
  // line's place, the ink lies in the line's cell, every changed pixel has moved from the
  // background's colour toward the text colour, and the text colour itself appears.
  void ExpectStatusLine(const TBitmap32& picture) const {
    const TBitmap32 background = Background();
    ASSERT_EQ(picture.Width(), background.Width());
    ASSERT_EQ(picture.Height(), background.Height());
    int full = 0;
    for (int y = 0; y < picture.Height(); ++y) {
      for (int x = 0; x < picture.Width(); ++x) {
        const std::uint32_t before = background.Pixel(x, y), after = picture.Pixel(x, y);
        ASSERT_EQ(after >> 24, before >> 24) << x << "," << y;
        if (after == before) continue;
        ASSERT_TRUE(x >= kStatusX && y >= kStatusY && y < kStatusY + kCellHeight)
            << "ink outside the status line's cell at " << x << "," << y;
        ASSERT_TRUE(MovedTowardTheTextColour(before, after))
            << std::hex << before << " became " << after << " at " << std::dec << x << "," << y;
        full += (after & 0xffffff) == 0x5a5a5a;
      }
    }
    EXPECT_GT(full, 0) << "the text colour never appears";
  }

  // Whether `picture` shows the line `text`: its status area is the stored picture of that line
  // (tests/data/status-lines, made once from the splash and checked by eye), everything else is
  // the background.
  bool Shows(const TBitmap32& picture, const std::string& text) const {
    const std::string path = StoredLine(picture, text);
    if (!storedLines_.contains(path)) storedLines_[path] = ReadPng(path);
    const TBitmap32& line = storedLines_.at(path);
    const auto inside = [&](int x, int y) {
      return x >= kStatusX && y >= kStatusY && x - kStatusX < line.Width() &&
             y - kStatusY < line.Height();
    };
    // The status area first: most pictures that show another line differ there.
    for (int y = kStatusY; y < kStatusY + line.Height() && y < picture.Height(); ++y) {
      for (int x = kStatusX; x < kStatusX + line.Width() && x < picture.Width(); ++x) {
        if (picture.Pixel(x, y) != line.Pixel(x - kStatusX, y - kStatusY)) return false;
      }
    }
    const TBitmap32 background = Background();
    if (picture.Width() != background.Width() || picture.Height() != background.Height())
      return false;
    for (int y = 0; y < picture.Height(); ++y) {
      for (int x = 0; x < picture.Width(); ++x) {
        if (!inside(x, y) && picture.Pixel(x, y) != background.Pixel(x, y)) return false;
      }
    }
    return true;
  }

  // `picture` is a status line (ExpectStatusLine) that shows `text`.
  void ExpectShows(const TBitmap32& picture, const std::string& text) const {
    ExpectStatusLine(picture);
    EXPECT_TRUE(Shows(picture, text)) << "the picture does not show \"" << text << "\"";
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

 private:
  mutable std::map<std::string, TBitmap32> storedLines_;  // by file
};

TEST_F(LauncherForm, AFailedCheckEndsUnseenWithoutAPictureAndStartsTheMainProgram) {
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("", "")));
  Run();

  // Nothing was shown, so no picture was made: the fade's time passes with nothing pushed.
  const WindowRecord& window = toolkit.Window();
  EXPECT_FALSE(window.everVisible);
  EXPECT_TRUE(window.pushes.empty());
  EXPECT_EQ(window.top, -1000);
  EXPECT_TRUE(application.Terminated());
  EXPECT_EQ(MainStarts(), 1);
}

TEST_F(LauncherForm, AShownSplashEndsWithDoneAndTheFade) {
  auto form = PreparedForm();
  form->WebUpdateDownload(form.get(), 10000, 5000);
  TCloseAction action = caHide;
  form->FormClose(form.get(), action);

  const WindowRecord& window = toolkit.Window();
  EXPECT_TRUE(window.everVisible);
  ASSERT_EQ(window.pushes.size(), 1u + 1u + 23u);
  // The bare background, made at the first showing, centred horizontally, at the normal alpha.
  const Push& first = window.pushes.front();
  EXPECT_TRUE(SamePixels(first.picture, Background()));
  EXPECT_EQ(first.alpha, 235);
  EXPECT_EQ(first.left, (1280 - 380) / 2);
  EXPECT_EQ(std::make_pair(first.width, first.height), std::make_pair(380, 222));
  // "Done!" as it is, then the fade: 230 down to 10, at least 10 ms apart, never 0.
  ExpectShows(window.pushes[1].picture, "Done!");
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

// A background whose chunks are whole but whose pixels do not decode: the check at the start
// passes it, and only making the picture finds it. A run that shows nothing never does.
TEST_F(LauncherForm, ARunThatShowsNothingDecodesNoPicture) {
  WriteUndecodablePng(appDir + kBackgroundFile);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("", "")));
  Run();
  EXPECT_TRUE(toolkit.errors.empty()) << toolkit.errors.front();
  EXPECT_TRUE(toolkit.Window().pushes.empty());
  EXPECT_EQ(server.RequestCount("/OrvoDemoUpdate/metatags.tags"), 1u) << "the check ran";
  EXPECT_EQ(MainStarts(), 1);
}

TEST_F(LauncherForm, APictureThatDoesNotDecodeStopsTheUpdateWhenTheSplashMustShow) {
  WriteUndecodablePng(appDir + kBackgroundFile);
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("2.0", installer)));
  server.Route("/Setup.bin", Reply::Ok(installer));
  Run();
  ASSERT_EQ(toolkit.errors.size(), 1u);
  EXPECT_NE(toolkit.errors[0].find(appDir + kBackgroundFile + " cannot be shown"),
            std::string::npos)
      << toolkit.errors[0];
  EXPECT_FALSE(toolkit.Window().everVisible);
  EXPECT_FALSE(std::filesystem::exists(appDir + "Setup.bin")) << "nothing is placed";
  EXPECT_EQ(MainStarts(), 1);
  for (const auto& line : Log())
    EXPECT_EQ(line.rfind("installer", 0), std::string::npos);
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
  for (int tick = 0; tick < 4; ++tick)
    form->Timer1Timer(form.get());

  const auto& pushes = toolkit.Window().pushes;
  ASSERT_EQ(pushes.size(), before + 4);
  const char* glyphs[] = {"/", "-", "\\", "|"};
  const TBitmap32 background = Background();
  for (int tick = 0; tick < 4; ++tick) {
    const TBitmap32& picture = pushes[before + tick].picture;
    SCOPED_TRACE(testing::Message() << "tick " << tick);
    ExpectShows(picture, std::string("Downloading 50%   ") + glyphs[tick]);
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
    for (int x = 190; x < 280; ++x)
      textPixels += (last.Pixel(x, y) & 0xffffff) == 0x5a5a5a;
  EXPECT_GT(textPixels, 10);
}

TEST_F(LauncherForm, AShorterLineLeavesNoTraceAndTextIsClippedAtTheEdges) {
  auto form = PreparedForm();
  form->WebUpdateDownload(form.get(), 10000, 10000);
  form->Timer1Timer(form.get());
  TCloseAction action = caHide;
  form->FormClose(form.get(), action);
  const auto& pushes = toolkit.Window().pushes;
  ExpectShows(pushes[pushes.size() - 24].picture, "Done!");

  // A background so small that the line runs past its right and bottom edges.
  WritePng(appDir + kBackgroundFile, TestBackground(230, 70));
  RecordingToolkit small;
  TForm1 clipped(nullptr, small, application, settings);
  clipped.PrepareSplash();
  clipped.WebUpdateDownload(&clipped, 10000, 10000);
  clipped.Timer1Timer(&clipped);
  ExpectShows(small.Window().pushes.back().picture, "Downloading 100%   /");
}

TEST_F(LauncherForm, TheCloseSequenceRunsOnceAndNothingDrawsAfterIt) {
  // A page that cannot be fetched raises two errors; the second finds the sequence done.
  server.Route("/OrvoDemoUpdate/metatags.tags", NoReply());
  Run();
  EXPECT_TRUE(toolkit.Window().pushes.empty());
  EXPECT_EQ(MainStarts(), 1);

  auto form = PreparedForm();
  form->WebUpdateDownload(form.get(), 10000, 5000);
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
      {261, 179, true},  {357, 201, true},  {300, 190, true},  {260, 179, false},
      {358, 190, false}, {300, 178, false}, {300, 202, false}, {0, 0, false},
  };
  for (const auto& c : cases) {
    Press(c.x, c.y);
    EXPECT_EQ(form->State().AbortArmed, c.armed) << c.x << "," << c.y;
    // Only the left button arms it.
    for (const auto button : {TMouseButton::mbRight, TMouseButton::mbMiddle}) {
      Press(c.x, c.y, button);
      EXPECT_FALSE(form->State().AbortArmed) << c.x << "," << c.y;
    }
  }
  // Armed by the left button, the zone fires only on the left button's release.
  Press(300, 190);
  Release(300, 190, TMouseButton::mbRight);
  EXPECT_FALSE(form->State().CloseDone);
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
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<LauncherForm*>(data);
        if (!self->toolkit.Window().visible) return G_SOURCE_CONTINUE;
        self->Press(300, 190);
        self->Press(300, 190);  // a double click: the second release finds the launcher closing
        self->Release(300, 190);
        self->Release(300, 190);
        return G_SOURCE_REMOVE;
      },
      this);

  Run();
  const auto& pushes = toolkit.Window().pushes;
  const auto aborted = std::find_if(pushes.begin(), pushes.end(),
                                    [&](const Push& p) { return Shows(p.picture, "Aborted!"); });
  EXPECT_NE(aborted, pushes.end()) << "no picture shows \"Aborted!\"";
  if (aborted != pushes.end()) ExpectStatusLine(aborted->picture);
  ExpectShows(pushes[pushes.size() - 24].picture, "Done!");
  EXPECT_FALSE(std::filesystem::exists(appDir + "Setup.bin")) << "the partial file is deleted";
  EXPECT_EQ(MainStarts(), 1);
  for (const auto& line : Log())
    EXPECT_EQ(line.rfind("installer", 0), std::string::npos);
}

TEST_F(LauncherForm, AnAbortWhosePictureIsRefusedIsReportedAndStillStopsTheDownload) {
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("2.0", installer)));
  Reply slow = Reply::Ok(installer);
  slow.trickle = true;
  server.Route("/Setup.bin", slow);
  // The window system refuses the "Aborted!" picture that the release draws: the error leaves
  // the mouse handler, which has asked the download to stop before it drew.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<LauncherForm*>(data);
        if (!self->toolkit.Window().visible) return G_SOURCE_CONTINUE;
        self->Press(300, 190);
        self->toolkit.Window().failingPushes = 1;
        self->Release(300, 190);
        return G_SOURCE_REMOVE;
      },
      this);

  Run();
  ASSERT_EQ(toolkit.errors.size(), 1u);
  EXPECT_NE(toolkit.errors[0].find("System Error.  Code: 5."), std::string::npos)
      << toolkit.errors[0];
  EXPECT_FALSE(std::filesystem::exists(appDir + "Setup.bin")) << "the partial file is deleted";
  EXPECT_EQ(MainStarts(), 1);
  for (const auto& line : Log())
    EXPECT_EQ(line.rfind("installer", 0), std::string::npos);
}

TEST_F(LauncherForm, AnAbortDuringTheInstallerWaitEndsTheWaitAtOnce) {
  const std::string installer = SignedInstaller(log, 600000, privateKey, sandbox, 3);
  server.Route("/OrvoDemoUpdate/metatags.tags", Reply::Ok(UpdatePage("2.0", installer)));
  server.Route("/Setup.bin", Reply::Ok(installer));
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<LauncherForm*>(data);
        if (!std::filesystem::exists(self->log)) return G_SOURCE_CONTINUE;
        self->Press(261, 201);
        self->Release(500, 500);  // released outside the window: still an abort
        return G_SOURCE_REMOVE;
      },
      this);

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
  const auto& pushes = toolkit.Window().pushes;
  const auto installing = std::count_if(pushes.begin(), pushes.end(), [&](const Push& p) {
    for (const char* glyph : {"|", "/", "-", "\\"}) {
      if (Shows(p.picture, std::string("Installing ") + glyph)) {
        ExpectStatusLine(p.picture);
        return true;
      }
    }
    return false;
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
