// The GTK toolkit on a private X server: pushed pictures on the screen with and without a
// compositor, the window's shape, real pointer input, the error box, and when no toolkit is made.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gtk/GtkSupport.h"
#include "platform/gtk/GtkToolkit.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestDisplay.h"

extern char** environ;

namespace {

using platform::Color32;
using platform::TMouseButton;
using platform::TNativeWindow;
using testsupport::Rgba;
using testsupport::TestDisplay;
using testsupport::WaitFor;
using testsupport::XvfbDisplay;

const auto* const kDisplay = testsupport::AddTestDisplay();

// The test picture: three 20x20 blocks side by side.
constexpr int kLeft = 200, kTop = 150, kBlock = 20;
struct Block {
  const char* name;
  std::uint32_t word;
  int index;
  int x() const { return index * kBlock + kBlock / 2; }  // its centre, in the picture
};
const Block kBlocks[] = {
    {"opaque red", Color32(255, 0, 0), 0},
    {"half-transparent green", Color32(0, 128, 0, 128), 1},
    {"transparent", 0, 2},
};
constexpr int kCentreY = kBlock / 2;

TBitmap32 TestPicture() {
  TBitmap32 picture;
  picture.SetSize(3 * kBlock, kBlock);
  for (const Block& block : kBlocks) {
    for (int y = 0; y < kBlock; ++y) {
      for (int x = 0; x < kBlock; ++x)
        picture.SetPixel(block.index * kBlock + x, y, block.word);
    }
  }
  return picture;
}

std::uint8_t Channel(std::uint32_t word, int shift) {
  return (word >> shift) & 0xFF;
}

// c * alpha / 255, rounded: what a constant alpha makes of a premultiplied channel.
int Scale(int c, int alpha) {
  return (c * alpha + 127) / 255;
}

std::uint32_t ScaledWord(std::uint32_t word, int alpha) {
  std::uint32_t result = 0;
  for (int shift : {0, 8, 16, 24})
    result |= std::uint32_t(Scale(Channel(word, shift), alpha)) << shift;
  return result;
}

// The screen colour of a premultiplied word at a constant alpha: blended over the root by a
// compositor; without one copied as it is, or cut out of the window where transparent.
Rgba OnScreen(std::uint32_t word, int alpha, bool composited) {
  if (!composited && Channel(word, 24) == 0) return XvfbDisplay::kRootColour;
  const std::uint32_t scaled = ScaledWord(word, alpha);
  const int keep = composited ? 255 - Channel(scaled, 24) : 0;
  const Rgba root = XvfbDisplay::kRootColour;
  auto blend = [&](int shift, int below) {
    return static_cast<std::uint8_t>(Channel(scaled, shift) + Scale(below, keep));
  };
  return {blend(16, root.r), blend(8, root.g), blend(0, root.b), 255};
}

std::string Describe(const Rgba& c) {
  std::ostringstream out;
  out << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
  return out.str();
}

bool Near(const Rgba& a, const Rgba& b) {
  auto near = [](int x, int y) { return x - y <= 2 && y - x <= 2; };
  return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b);
}

class GtkToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit_ = platform::CreateGtkToolkit();
    ASSERT_NE(toolkit_, nullptr);
  }

  // Switches the compositor and waits until GTK has noticed.
  void UseCompositor(bool on) {
    TestDisplay().SetCompositor(on);
    ASSERT_TRUE(
        WaitFor([&] { return bool(gdk_screen_is_composited(gdk_screen_get_default())) == on; }));
  }

  // A layered, visible splash window placed at kLeft, kTop showing the test picture.
  std::unique_ptr<TNativeWindow> ShowSplash(int width, int height) {
    auto window = toolkit_->CreateSplashWindow();
    window->Place(kLeft, kTop, width, height);
    EXPECT_TRUE(window->MakeLayered());
    window->SetVisible(true);
    window->PushLayered(picture_, 255);
    return window;
  }

  // "" when every block shows its expected colour on the screen now, else what differs.
  std::string ScreenMismatch(int alpha, bool composited) {
    const std::string shot = sandbox_.File("screen.png");
    TestDisplay().Screenshot(shot);
    std::string mismatch;
    for (const Block& block : kBlocks) {
      const Rgba seen = XvfbDisplay::PixelAt(shot, kLeft + block.x(), kTop + kCentreY);
      const Rgba expected = OnScreen(block.word, alpha, composited);
      if (!Near(seen, expected)) {
        mismatch += std::string(block.name) + ": " + Describe(seen) + " instead of " +
                    Describe(expected) + "; ";
      }
    }
    return mismatch;
  }

  testsupport::Sandbox sandbox_;
  std::unique_ptr<platform::TToolkit> toolkit_;
  const TBitmap32 picture_ = TestPicture();
};

// GTK's widget for the splash window (the one popup there is).
GtkWidget* SplashWidget() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* window = platform::gtk::As<GtkWindow>(item->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP) found = GTK_WIDGET(window);
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(GtkToolkitTest, ScreenIsTheServersScreen) {
  EXPECT_TRUE(toolkit_->Windowed());
  const platform::TScreenSize screen = toolkit_->Screen();
  EXPECT_EQ(screen.width, 1280);
  EXPECT_EQ(screen.height, 1024);
}

TEST_F(GtkToolkitTest, CompositorBlendsEachPushByPixelAndConstantAlpha) {
  UseCompositor(true);
  // Placed larger than the picture: the push gives the window the picture's size.
  auto window = ShowSplash(200, 200);
  const unsigned long xid = TestDisplay().WindowAt(kLeft + 1, kTop + 1);
  ASSERT_NE(xid, 0u);

  for (int alpha : {235, 128}) {
    SCOPED_TRACE("constant alpha " + std::to_string(alpha));
    window->PushLayered(picture_, static_cast<std::uint8_t>(alpha));
    // The server holds the new picture as soon as the push returns.
    for (const Block& block : kBlocks) {
      EXPECT_EQ(TestDisplay().WindowPixel(xid, block.x(), kCentreY), ScaledWord(block.word, alpha))
          << block.name;
    }
    // The compositor puts it on the screen on its next frame.
    std::string mismatch;
    WaitFor([&] { return (mismatch = ScreenMismatch(alpha, true)).empty(); });
    EXPECT_EQ(mismatch, "");
  }
  // Composited, the window keeps its whole rectangle, and that is the picture's.
  EXPECT_EQ(TestDisplay().WindowAt(kLeft + kBlocks[2].x(), kTop + kCentreY), xid);
  EXPECT_EQ(TestDisplay().WindowAt(kLeft + 3 * kBlock, kTop + kCentreY), 0u);
  EXPECT_EQ(TestDisplay().WindowAt(kLeft + 1, kTop + kBlock), 0u);
}

TEST_F(GtkToolkitTest, WithoutCompositorPushShowsAtOnceWithTransparentPartsCutOut) {
  UseCompositor(false);
  auto window = ShowSplash(3 * kBlock, kBlock);
  const int transparentX = kLeft + kBlocks[2].x();
  ASSERT_NE(TestDisplay().WindowAt(kLeft + 1, kTop + 1), 0u);
  EXPECT_EQ(TestDisplay().WindowAt(transparentX, kTop + kCentreY), 0u) << "not shaped";

  for (int alpha : {235, 128}) {
    SCOPED_TRACE("constant alpha " + std::to_string(alpha));
    window->PushLayered(picture_, static_cast<std::uint8_t>(alpha));
    // No waiting: the screen has it when the push returns.
    EXPECT_EQ(ScreenMismatch(alpha, false), "");
  }

  // GTK's own repaint (as on an expose) draws the same last picture.
  GtkWidget* widget = SplashWidget();
  ASSERT_NE(widget, nullptr);
  GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(widget));
  bool painted = false;
  const gulong handler = platform::gtk::Connect(
      clock, "after-paint",
      +[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &painted);
  gtk_widget_queue_draw(widget);
  EXPECT_TRUE(WaitFor([&] { return painted; }));
  g_signal_handler_disconnect(clock, handler);
  gdk_display_sync(gdk_display_get_default());
  EXPECT_EQ(ScreenMismatch(128, false), "");
}

TEST_F(GtkToolkitTest, ShapeFollowsTheCompositor) {
  UseCompositor(false);
  auto window = ShowSplash(3 * kBlock, kBlock);
  const int transparentX = kLeft + kBlocks[2].x();
  const unsigned long xid = TestDisplay().WindowAt(kLeft + 1, kTop + 1);
  ASSERT_NE(xid, 0u);
  for (bool composited : {true, false}) {
    UseCompositor(composited);
    const unsigned long expected = composited ? xid : 0;
    EXPECT_TRUE(WaitFor([&] {
      return TestDisplay().WindowAt(transparentX, kTop + kCentreY) == expected;
    })) << (composited ? "still shaped with a compositor" : "not shaped without a compositor");
  }
}

struct MouseEvent {
  TMouseButton button;
  int x, y;
  bool operator==(const MouseEvent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MouseEvent& e) {
  return out << "{button " << int(e.button) << " at " << e.x << "," << e.y << "}";
}

class GtkMouseTest : public GtkToolkitTest {
 protected:
  void SetUp() override {
    GtkToolkitTest::SetUp();
    UseCompositor(false);
    window_ = ShowSplash(3 * kBlock, kBlock);
    window_->onMouseDown = [this](TMouseButton b, int x, int y) { downs_.push_back({b, x, y}); };
    window_->onMouseUp = [this](TMouseButton b, int x, int y) { ups_.push_back({b, x, y}); };
  }

  std::unique_ptr<TNativeWindow> window_;
  std::vector<MouseEvent> downs_, ups_;
};

TEST_F(GtkMouseTest, PressAndReleaseReachTheHandlersInWindowCoordinates) {
  struct Case {
    int xButton;
    TMouseButton button;
    int x, y;
  };
  const Case cases[] = {{1, TMouseButton::mbLeft, 7, 5},
                        {3, TMouseButton::mbRight, 25, 13},
                        {2, TMouseButton::mbMiddle, 0, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE("X button " + std::to_string(c.xButton));
    downs_.clear();
    ups_.clear();
    TestDisplay().Press(kLeft + c.x, kTop + c.y, c.xButton);
    ASSERT_TRUE(WaitFor([&] { return !downs_.empty(); }));
    TestDisplay().Release(kLeft + c.x, kTop + c.y, c.xButton);
    ASSERT_TRUE(WaitFor([&] { return !ups_.empty(); }));
    EXPECT_EQ(downs_, (std::vector<MouseEvent>{{c.button, c.x, c.y}}));
    EXPECT_EQ(ups_, (std::vector<MouseEvent>{{c.button, c.x, c.y}}));
  }
}

TEST_F(GtkMouseTest, OnlyTheLeftButtonsReleaseReachesTheWindowWhereverItHappens) {
  struct Case {
    const char* name;
    int xButton;
    TMouseButton button;
    int x, y;  // where the release happens, in window coordinates
    bool delivered;
  };
  const Case cases[] = {
      {"left, far outside", 1, TMouseButton::mbLeft, 300, 400, true},
      {"right, far outside", 3, TMouseButton::mbRight, 300, 400, false},
      {"middle, just right of the window", 2, TMouseButton::mbMiddle, 3 * kBlock, 5, false},
      {"right, where the transparent block is cut out", 3, TMouseButton::mbRight, kBlocks[2].x(),
       kCentreY, false},
      {"right, elsewhere on the picture", 3, TMouseButton::mbRight, 25, 13, true},
  };
  const MouseEvent marker{TMouseButton::mbLeft, 7, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    downs_.clear();
    ups_.clear();
    TestDisplay().Press(kLeft + 7, kTop + 5, c.xButton);
    ASSERT_TRUE(WaitFor([&] { return !downs_.empty(); }));
    TestDisplay().Release(kLeft + c.x, kTop + c.y, c.xButton);
    // A left click on the picture follows: once its release is in, the one before would be too.
    TestDisplay().Click(kLeft + marker.x, kTop + marker.y, 1);
    ASSERT_TRUE(WaitFor([&] { return !ups_.empty() && ups_.back() == marker; }));
    std::vector<MouseEvent> expected{marker};
    if (c.delivered) expected.insert(expected.begin(), {c.button, c.x, c.y});
    EXPECT_EQ(ups_, expected);
  }
}

TEST_F(GtkMouseTest, DoubleClickIsTwoPlainClicks) {
  TestDisplay().Click(kLeft + 7, kTop + 5, 1, 2);
  // GTK's extra double-click event comes before the second release.
  ASSERT_TRUE(WaitFor([&] { return ups_.size() == 2; }));
  EXPECT_EQ(downs_.size(), 2u);
}

TEST_F(GtkToolkitTest, PushToAWindowTheServerDestroyedThrowsOSError) {
  auto window = ShowSplash(3 * kBlock, kBlock);
  const unsigned long xid = TestDisplay().WindowAt(kLeft + 1, kTop + 1);
  ASSERT_NE(xid, 0u);
  GdkWindow* gdkWindow = GDK_WINDOW(g_object_ref(gtk_widget_get_window(SplashWidget())));
  TestDisplay().DestroyWindow(xid);
  EXPECT_THROW(window->PushLayered(picture_, 255), platform::TOSError);
  // Let GTK learn of the loss before the window is cleaned up.
  EXPECT_TRUE(WaitFor([&] { return gdk_window_is_destroyed(gdkWindow); }));
  g_object_unref(gdkWindow);
}

// What the dialog looked like and how it was closed.
struct ErrorBoxSeen {
  std::string title, text;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  int response = 0;
  bool modal = false;
  int ticks = 0;
  bool clicked = false;
};

// Polls for the mapped dialog, then clicks its OK button with the real pointer. Gives up (closing
// it without OK) after 10 s.
gboolean ClickErrorBoxOk(gpointer data) {
  auto* seen = static_cast<ErrorBoxSeen*>(data);
  GtkWidget* dialog = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
      dialog = GTK_WIDGET(item->data);
    }
  }
  g_list_free(toplevels);
  if (++seen->ticks > 1000 && dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
  if (!dialog || seen->clicked) return G_SOURCE_CONTINUE;

  seen->title = gtk_window_get_title(GTK_WINDOW(dialog));
  seen->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, "message-type", &seen->type, nullptr);
  seen->text = text;
  g_free(text);
  platform::gtk::Connect(
      dialog, "response",
      +[](GtkDialog*, int response, gpointer s) {
        static_cast<ErrorBoxSeen*>(s)->response = response;
      },
      seen);

  GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkAllocation box{};
  gtk_widget_get_allocation(ok, &box);
  int left = 0, top = 0;
  gdk_window_get_origin(gtk_widget_get_window(ok), &left, &top);
  gdk_display_sync(gdk_display_get_default());  // the server has mapped it
  TestDisplay().Click(left + box.x + box.width / 2, top + box.y + box.height / 2, 1);
  seen->clicked = true;
  return G_SOURCE_CONTINUE;
}

TEST_F(GtkToolkitTest, ErrorBoxIsAModalErrorDialogClosedByOk) {
  ErrorBoxSeen seen;
  const guint poller = g_timeout_add(10, &ClickErrorBoxOk, &seen);
  toolkit_->ShowErrorBox("Orvo Update", "The update could not be checked.");
  g_source_remove(poller);
  EXPECT_EQ(seen.title, "Orvo Update");
  EXPECT_EQ(seen.text, "The update could not be checked.");
  EXPECT_EQ(seen.type, GTK_MESSAGE_ERROR);
  EXPECT_TRUE(seen.modal);
  EXPECT_EQ(seen.response, GTK_RESPONSE_OK);
}

// The toolkit in a fresh process (GTK initialises once per process) under a given environment.
TEST(CreateGtkToolkit, NeedsADisplayAndNoHeadlessRequest) {
  struct Case {
    const char* name;
    bool display;
    const char* headless;
    bool windowed;
  };
  const Case cases[] = {{"no display", false, nullptr, false},
                        {"ORVO_HEADLESS=1", true, "1", false},
                        {"a display", true, nullptr, true},
                        {"ORVO_HEADLESS=0", true, "0", true}};
  for (const Case& c : cases) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
      const std::string e = *entry;
      if (!e.starts_with("DISPLAY=") && !e.starts_with("WAYLAND_DISPLAY=") &&
          !e.starts_with("ORVO_HEADLESS=")) {
        env.push_back(e);
      }
    }
    if (c.display) env.push_back("DISPLAY=" + TestDisplay().Name());
    if (c.headless) env.push_back(std::string("ORVO_HEADLESS=") + c.headless);
    EXPECT_EQ(testsupport::RunProgram({GTK_TOOLKIT_PROBE}, &env), c.windowed ? 0 : 1) << c.name;
  }
}

}  // namespace
