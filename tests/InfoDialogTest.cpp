// The update information dialog on a private X server: its layout and the buttons' places, the
// keys that close it, the Tab order, the check box, the page on the screen whatever its type, the
// host's timers while it is open, the component's whole check with it, and the orvo-update-check
// host.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvo/ProgramVersion.h"
#include "platform/Timer.h"
#include "platform/gtk/GtkSupport.h"
#include "platform/gtk/GtkToolkit.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestDisplay.h"
#include "webupdate/info/InfoDialogGtk.h"
#include "webupdate/info/WebUpdateInfo.h"

// Last: Xlib's macros (None, Status, Success, ...) would clash with the names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

// The unnamed namespace starts below this line on purpose: declared inside it, the name would
// stand for a separate variable instead of the C library's environment. Environment() walks this
// array to build what the host programs are started with.
extern char** environ;

namespace {

using platform::gtk::As;
using platform::gtk::Connect;
using testsupport::Reply;
using testsupport::Rgba;
using testsupport::Sandbox;
using testsupport::TestDisplay;
using testsupport::WaitFor;
using testsupport::XvfbDisplay;
using Lines = std::vector<std::string>;

// One X server for the program, and a home folder of its own, so that anything the browser would
// store for the user shows up there.
const auto* const kDisplay = testsupport::AddTestDisplay({.privateHome = true});

// Must equal the GTK widget name the dialog gives its window. If the two differ, ShownDialog()
// finds nothing, so neither the action nor the time limit of WhileOpen comes into play and
// Execute() keeps waiting.
constexpr const char* kDialogName = "frm_ShowInfoUpdate";

// The dialog's window while the server shows it, else null.
GtkWidget* ShownDialog() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  // GTK hands over the list but not the widgets in it: only the list's cells are freed below, and
  // the returned window is a borrowed pointer that stays the dialog's own.
  for (GList* item = toplevels; item; item = item->next) {
    auto* widget = As<GtkWidget>(item->data);
    // The name is compared by content through string_view, not by address. The mapped test matters
    // because a dialog that is built but not yet shown, or hidden between two showings, is still
    // among the toplevels.
    if (gtk_widget_get_name(widget) == std::string_view(kDialogName) &&
        gtk_widget_get_mapped(widget))
      found = widget;
  }
  g_list_free(toplevels);
  if (found) gdk_display_sync(gdk_display_get_default());  // the server has mapped it too
  return found;
}

// The window must be realized, since the widget has no GdkWindow before that. Callers pass the
// mapped window they got from ShownDialog(), which meets this.
unsigned long Xid(GtkWidget* window) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(window));
}

// A real key press (XTEST) into the window, e.g. "Return", "Escape", "alt+o".
void PressKey(GtkWidget* window, const std::string& key) {
  // XTEST keys go to whichever window has the focus, so one xdotool call first focuses the dialog
  // and then types. The dialog handles the key only when its loop next reads X events, so a test
  // that needs the effect has to wait for it. A failed assertion here leaves only PressKey, not
  // the test that called it.
  ASSERT_EQ(
      testsupport::RunProgram({"xdotool", "windowfocus", std::to_string(Xid(window)), "key", key}),
      0);
}

// Runs `action` inside the dialog's modal loop as soon as the dialog is on the screen. A dialog
// still open 20 s after the action fails the test and is closed, so a lost key cannot hang it.
class WhileOpen {
 public:
  // Create it before calling Execute(), which does not return until the dialog closes. The timeout
  // sits in GLib's default main context, so the dialog's own loop dispatches it every 10 ms.
  explicit WhileOpen(std::function<void(GtkWidget* window)> action) : action_(std::move(action)) {
    source_ = g_timeout_add(10, &WhileOpen::Tick, this);
  }
  // Tick always asks to be called again, so the source still exists here and its id is valid. Left
  // in place, it would call Tick with a pointer to a destroyed object. Copying is ruled out for
  // the same reason: the source knows one address and may be removed once.
  ~WhileOpen() { g_source_remove(source_); }
  WhileOpen(const WhileOpen&) = delete;
  WhileOpen& operator=(const WhileOpen&) = delete;

 private:
  static gboolean Tick(gpointer data) {
    auto* self = static_cast<WhileOpen*>(data);
    GtkWidget* window = ShownDialog();
    // The action runs once per object, on the first tick that finds the window mapped. Tests that
    // show a dialog several times therefore make a new WhileOpen for each showing.
    if (window && !self->acted_) {
      self->acted_ = true;
      self->action_(window);
      // The 20 seconds start when the action has returned, so its own waits do not use them up.
      // GLib does not dispatch a timeout again while its callback is still running, so a loop
      // turned inside the action does not enter Tick a second time.
      self->deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    } else if (window && std::chrono::steady_clock::now() > self->deadline_) {
      ADD_FAILURE() << "the dialog is still open";
      // This is a close request like the window manager's, so Execute() can return in the ordinary
      // way and the test ends with the failure recorded above.
      gtk_window_close(As<GtkWindow>(window));
    }
    return G_SOURCE_CONTINUE;
  }

  std::function<void(GtkWidget*)> action_;
  bool acted_ = false;
  // Has no useful value until the action has returned. Tick compares against it only in the branch
  // reached after acted_ is set.
  std::chrono::steady_clock::time_point deadline_;
  guint source_ = 0;
};

// The defaulted comparison lets a test check position and size in one EXPECT_EQ, and the stream
// operator below makes a failure print as "(183,395 75x25)" instead of raw bytes.
struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "(" << r.x << "," << r.y << " " << r.width << "x" << r.height << ")";
}

// Where `widget` lies within `ancestor`.
Rect RectIn(GtkWidget* widget, GtkWidget* ancestor) {
  // Translating the widget's own (0, 0) gives its offset in the ancestor. Both must be realized
  // and share a toplevel; otherwise GTK stores nothing and the position stays (0, 0).
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, ancestor, 0, 0, &x, &y);
  return {x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

// The screen point at (x, y) of `widget`.
std::pair<int, int> OnScreen(GtkWidget* widget, int x, int y) {
  // Adds the window's origin on the screen, the widget's offset in the window and the point. For
  // (6, 8) of the check box in a dialog of the designed size, centred at (379, 299), that is 379 +
  // 9 + 6 = 394 and 299 + 361 + 8 = 668. For the window itself the offset is zero.
  GtkWidget* window = gtk_widget_get_toplevel(widget);
  const Rect r = RectIn(widget, window);
  int left = 0, top = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &left, &top);
  return {left + r.x + x, top + r.y + y};
}

// Reads the label with its underscores still in it, which gtk_label_get_text() would leave out, so
// tests can see where the accelerator sits. The button's direct child has to be a plain label.
std::string LabelOf(GtkWidget* button) {
  return gtk_label_get_label(As<GtkLabel>(gtk_bin_get_child(As<GtkBin>(button))));
}

// Works for the check box because GtkCheckButton derives from GtkToggleButton.
bool Ticked(GtkWidget* check) {
  return gtk_toggle_button_get_active(As<GtkToggleButton>(check));
}

// The toolkit is created before the test body builds its dialog, and a failed assertion in SetUp()
// keeps the body from running. Dialogs are locals of the body, so they are gone before the
// toolkit, captions, sandbox and server held here are destroyed.
class InfoDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit_ = platform::CreateGtkToolkit();
    ASSERT_NE(toolkit_, nullptr);
  }

  std::unique_ptr<platform::TToolkit> toolkit_;
  TInfoCaption captions_;
  Sandbox sandbox_;
  testsupport::LoopbackServer server_;
};

TEST(MnemonicLabel, TurnsAmpersandMarksIntoUnderscores) {
  // The rules behind the pairs: a single & marks the next letter and becomes _, a double && is a
  // literal &, an underscore is doubled so that GTK shows it, and a lone & at the end is dropped.
  // In "&&&x" the first two make the literal & and the third marks the x.
  const std::pair<const char*, const char*> cases[] = {{"&OK", "_OK"},
                                                       {"C&heck for updates", "C_heck for updates"},
                                                       {"Save && Exit", "Save & Exit"},
                                                       {"snake_case", "snake__case"},
                                                       {"end&", "end"},
                                                       {"&&&x", "&_x"},
                                                       {"plain", "plain"},
                                                       {"", ""}};
  for (const auto& [caption, label] : cases)
    EXPECT_EQ(MnemonicLabel(caption), label) << caption;
}

// MWM hints as the window manager reads them: functions, then decorations.
std::pair<long, long> MotifHints(GtkWidget* window) {
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Asks for five items from the start of the property and leaves it on the window. Xlib allocates
  // the data, which is why it goes back through XFree() below.
  XGetWindowProperty(x, Xid(window), XInternAtom(x, "_MOTIF_WM_HINTS", False), 0, 5, False,
                     AnyPropertyType, &type, &format, &count, &after, &data);
  std::pair<long, long> hints{-1, -1};
  // The words are flags, functions, decorations and so on, hence indexes 1 and 2 and at least
  // three items. Xlib returns 32-bit items as an array of long, even where long has 64 bits.
  // Without the property the result stays {-1, -1}, which matches no expected pair.
  if (data && count >= 3) {
    const auto* words = reinterpret_cast<const long*>(data);
    hints = {words[1], words[2]};
  }
  if (data) XFree(data);
  return hints;
}

TEST_F(InfoDialog, HasTheDesignedLayoutAndKeepsTheButtonsCentredAtAnyWidth) {
  Tfrm_ShowInfoUpdate dialog;
  // These checks are only stored here. They run once Execute() at the end of the test has put the
  // dialog on the screen.
  WhileOpen open([&](GtkWidget* window) {
    EXPECT_STREQ(gtk_window_get_title(As<GtkWindow>(window)), "WebUpdate");
    int left = 0, top = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &left, &top);
    // Centred on the 1280x1024 test screen: (1280 - 522) / 2 = 379 from the left and (1024 - 426)
    // / 2 = 299 from the top.
    EXPECT_EQ(left, (1280 - 522) / 2);
    EXPECT_EQ(top, (1024 - 426) / 2);
    // Resize and move only: no window menu, minimise, maximise or close.
    constexpr long kResize = 2, kMove = 4, kBorder = 2, kResizeHandle = 4, kTitle = 8;
    EXPECT_EQ(MotifHints(window), (std::pair{kResize | kMove, kBorder | kResizeHandle | kTitle}));

    // The three panels are stacked and fill the window's height: 354 + 31 + 41 = 426. Sums such as
    // 354 + 1 + 6 keep the panel's top, its border and the control's own offset apart.
    const struct {
      const char* name;
      GtkWidget* widget;
      Rect expected;
    } controls[] = {
        {"Panel1", dialog.Panel1, {0, 0, 522, 354}},
        {"WebBrowser", dialog.WebBrowser, {2, 2, 518, 350}},
        {"Panel2", dialog.Panel2, {0, 354, 522, 31}},
        {"chk_FutureUpdate", dialog.chk_FutureUpdate, {1 + 8, 354 + 1 + 6, 497, 17}},
        {"Panel_Bottom", dialog.Panel_Bottom, {0, 385, 522, 41}},
        {"btn_OK", dialog.btn_OK, {183, 385 + 10, 75, 25}},
        {"btn_Cancel", dialog.btn_Cancel, {261, 385 + 10, 75, 25}},
    };
    for (const auto& c : controls)
      EXPECT_EQ(RectIn(c.widget, window), c.expected) << c.name;

    // Panel_BottomResize follows every change of the panel's width.
    const struct {
      // The figures fit OK at (width - 156) / 2, cut towards zero, with Cancel 78 further right.
      // Width 300 gives 72 and 150. Width 155 gives -1 / 2 = 0, and 151 gives -5 / 2 = -2, so OK
      // then starts left of the panel. Rounding down instead would give -1 and -3.
      int width, ok, cancel;
    } widths[] = {{300, 72, 150}, {155, 0, 78}, {151, -2, 76}, {523, 183, 261}};
    for (const auto& w : widths) {
      gtk_window_resize(As<GtkWindow>(window), w.width, 426);
      // The resize is only a request to the X server, so the layout is polled. The panel's width
      // belongs to the condition because button places alone do not prove the new width: 522 and
      // 523 both put the buttons at 183 and 261.
      auto placed = [&] {
        return RectIn(dialog.Panel_Bottom, window).width == w.width &&
               RectIn(dialog.btn_OK, dialog.Panel_Bottom) == Rect{w.ok, 10, 75, 25} &&
               RectIn(dialog.btn_Cancel, dialog.Panel_Bottom) == Rect{w.cancel, 10, 75, 25};
      };
      EXPECT_TRUE(WaitFor(placed))
          << "at " << w.width << ": panel " << RectIn(dialog.Panel_Bottom, window) << ", OK "
          << RectIn(dialog.btn_OK, dialog.Panel_Bottom) << ", Cancel "
          << RectIn(dialog.btn_Cancel, dialog.Panel_Bottom);
    }
    PressKey(window, "Escape");
  });
  bool check = true;
  // Blocks in the modal loop until the Escape sent at the end of the action closes the dialog, and
  // returns false because that counts as Cancel.
  EXPECT_FALSE(dialog.Execute("", captions_, check));
}

TEST_F(InfoDialog, OkConfirmsAndEveryOtherWayOfClosingCancels) {
  // One dialog serves every case, so the test also shows that a closed dialog can be shown again
  // and that an earlier case leaves neither its focus nor its answer behind. The widget pointers
  // in the table stay valid for as long as this object lives.
  Tfrm_ShowInfoUpdate dialog;
  struct Case {
    const char* name;
    GtkWidget* focus;  // null: as the dialog opens, on OK
    const char* key;   // null: the window manager's close request
    bool confirmed;
  };
  const Case cases[] = {
      {"Enter presses the default button", nullptr, "Return", true},
      {"Enter on the check box presses the default button", dialog.chk_FutureUpdate, "Return",
       true},
      {"Enter on Cancel presses Cancel", dialog.btn_Cancel, "Return", false},
      {"Escape presses Cancel", nullptr, "Escape", false},
      {"Escape in the page presses Cancel", dialog.WebBrowser, "Escape", false},
      {"Alt+O is OK's accelerator", nullptr, "alt+o", true},
      {"the window manager's close request", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WhileOpen open([&](GtkWidget* window) {
      // Without a widget here the focus stays where the dialog put it on opening, so those cases
      // test the initial state as well.
      if (c.focus) gtk_widget_grab_focus(c.focus);
      if (c.key) {
        PressKey(window, c.key);
      } else {
        gtk_window_close(As<GtkWindow>(window));
      }
    });
    bool check = true;
    EXPECT_EQ(dialog.Execute("", captions_, check), c.confirmed);
    // The box goes in ticked and must come out ticked. For the case with the focus on the check
    // box this shows that Enter went to the default button and did not toggle the box.
    EXPECT_TRUE(check) << "the check box changed";
    // Closing hides the form but does not destroy it; the next case relies on that.
    EXPECT_FALSE(gtk_widget_get_visible(dialog.frm_ShowInfoUpdate));
  }
}

TEST_F(InfoDialog, TabGoesFromOkToCancelToTheCheckBoxToThePageAndRoundAgain) {
  server_.Route("/notes.html", Reply::Ok("<html><body><p>Release notes</p></body></html>"));
  Tfrm_ShowInfoUpdate dialog;
  using Stops = std::vector<std::pair<const char*, GtkWidget*>>;
  // Each entry is where the focus should be after one more key press, starting from OK. There are
  // four stops in the ring but five entries, so the last one proves that the order carries on
  // after coming back to OK.
  const Stops forward = {{"btn_Cancel", dialog.btn_Cancel},
                         {"chk_FutureUpdate", dialog.chk_FutureUpdate},
                         {"WebBrowser", dialog.WebBrowser},
                         {"btn_OK", dialog.btn_OK},
                         {"btn_Cancel", dialog.btn_Cancel}};
  const Stops backward = {{"WebBrowser", dialog.WebBrowser},
                          {"chk_FutureUpdate", dialog.chk_FutureUpdate},
                          {"btn_Cancel", dialog.btn_Cancel},
                          {"btn_OK", dialog.btn_OK},
                          {"WebBrowser", dialog.WebBrowser}};
  for (const auto& [key, stops] : {std::pair{"Tab", forward}, std::pair{"shift+Tab", backward}}) {
    SCOPED_TRACE(key);
    WhileOpen open([&](GtkWidget* window) {
      auto focus = [&] { return gtk_window_get_focus(As<GtkWindow>(window)); };
      EXPECT_EQ(focus(), dialog.btn_OK);
      for (const auto& [name, widget] : stops) {
        PressKey(window, key);
        // The key travels through the X server, so the focus moves some time after PressKey()
        // returns. After a miss the loop stops, because every later stop would be out of step too
        // and would only wait out its time.
        if (!WaitFor([&] { return focus() == widget; })) {
          ADD_FAILURE() << "not on to " << name;
          break;
        }
      }
      // Closes the dialog from a known place, wherever the loop above stopped: Enter on the
      // focused Cancel makes Execute() return false.
      gtk_widget_grab_focus(dialog.btn_Cancel);
      PressKey(window, "Return");
    });
    bool check = true;
    EXPECT_FALSE(dialog.Execute(server_.BaseUrl() + "/notes.html", captions_, check));
  }
}

TEST_F(InfoDialog, CheckBoxStartsFromTheHostEveryTimeAndReportsTheUsersChoice) {
  Tfrm_ShowInfoUpdate dialog;
  // `start` goes into the dialog, and `reported` is what must come out, whichever way it closes.
  // In the first showing the box goes from unticked to ticked and Escape follows: Execute()
  // returns false, yet the tick is still reported. In the third a click clears the box before
  // Enter confirms.
  struct Showing {
    bool start;
    bool click;
    const char* key;
    bool confirmed;
    bool reported;
  };
  // The second showing starts unticked again although the user ticked the box in the first.
  const Showing showings[] = {{false, true, "Escape", false, true},
                              {false, false, "Return", true, false},
                              {true, true, "Return", true, false},
                              {true, false, "Escape", false, true}};
  for (const Showing& s : showings) {
    SCOPED_TRACE(::testing::Message() << "start " << s.start << ", click " << s.click);
    WhileOpen open([&](GtkWidget* window) {
      EXPECT_EQ(Ticked(dialog.chk_FutureUpdate), s.start);
      if (s.click) {
        const auto [x, y] = OnScreen(dialog.chk_FutureUpdate, 6, 8);  // on the box
        TestDisplay().Click(x, y, 1);
        // The key must not overtake the click, so the new state is awaited before the dialog is
        // closed.
        EXPECT_TRUE(WaitFor([&] { return Ticked(dialog.chk_FutureUpdate) != s.start; }));
      }
      PressKey(window, s.key);
    });
    // Carries values both ways: the box's initial state on the way in, the user's choice on the
    // way out.
    bool check = s.start;
    EXPECT_EQ(dialog.Execute("", captions_, check), s.confirmed);
    EXPECT_EQ(check, s.reported);
  }
}

TEST_F(InfoDialog, CaptionsComeFromTheComponentWithTheirAccelerators) {
  Tfrm_ShowInfoUpdate dialog;
  // Set before Execute(), which is handed the captions for this showing. The third one mixes a
  // real underscore with a doubled ampersand and has no accelerator, so "_" must come out as "__"
  // and "&&" as "&".
  captions_.SetOkButton("&Weiter");
  captions_.SetCancelButton("Ab&brechen");
  captions_.SetCheckForUpdate("Nach _Updates && mehr fragen");
  WhileOpen open([&](GtkWidget* window) {
    EXPECT_EQ(LabelOf(dialog.btn_OK), "_Weiter");
    EXPECT_EQ(LabelOf(dialog.btn_Cancel), "Ab_brechen");
    EXPECT_EQ(LabelOf(dialog.chk_FutureUpdate), "Nach __Updates & mehr fragen");
    // The accelerator has to follow the new caption: W from "&Weiter" now confirms, and Execute()
    // returns true.
    PressKey(window, "alt+w");
  });
  bool check = true;
  EXPECT_TRUE(dialog.Execute("", captions_, check));
}

// Resident memory in KiB: of this process, or of its children (the browser's processes).
long VmRssKiB(pid_t pid) {
  // The line looks like "VmRSS:    1234 kB"; the number starts after the six characters of the
  // tag, and stol() skips the blanks and stops at the unit. A process that has ended, or one whose
  // status has no such line, counts as 0.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}
long ChildrenVmRssKiB() {
  // Adds up direct children only; a process started by one of them has another parent and is left
  // out.
  long total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Most of what lies in /proc is no process and has no stat file, and a process may end during
    // the walk; both are skipped here.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // The program name in parentheses may itself hold blanks and parentheses, so the fields are
    // counted from the last ")". From "42 (a b) c) S 7 ..." this leaves "S 7 ...", the state and
    // then the parent's id.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // The parent is compared before the folder name is turned into a number. Entries such as
    // "self" have a stat file too, but it describes this very process, whose parent is another
    // one, so their names do not reach stoi().
    if (parent == getpid()) total += VmRssKiB(std::stoi(entry.path().filename()));
  }
  return total;
}

// Every file the browser left in the home folder. GStreamer's plugin registry is left out: the
// browser's media support builds it when it first looks at a type, and it holds no browsing data.
Lines StoredForTheUser() {
  const std::filesystem::path home = testsupport::TestHome();
  Lines files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    // Paths are taken relative to the home folder, so the prefixes below match wherever that
    // folder lies. Folders alone are not reported, only regular files in them.
    const std::string path = entry.path().lexically_relative(home).string();
    // GStreamer's plugin registry and dconf's settings database hold no browsing data.
    if (entry.is_regular_file() && !path.starts_with(".cache/gstreamer-1.0/") &&
        !path.starts_with(".cache/dconf/"))
      files.push_back(path);
  }
  return files;
}

// Allows a difference of 2 in each colour channel and ignores alpha: 253 passes for 255, 252 does
// not.
bool Near(const Rgba& a, const Rgba& b) {
  auto near = [](int x, int y) { return x - y <= 2 && y - x <= 2; };
  return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b);
}

TEST_F(InfoDialog, ShowsThePageInsideItsFrameAndStoresNothingForTheUser) {
  // A green block in the page's top left corner on white.
  server_.Route("/notes.html",
                Reply::Ok("<html><body style=\"margin:0;background:#fff\">"
                          "<div style=\"width:100px;height:60px;background:#0f0\"></div>"
                          "<p>Release notes</p></body></html>"));
  const Rgba kGreen{0, 255, 0, 255}, kWhite{255, 255, 255, 255}, kShadow{0xa0, 0xa0, 0xa0, 255};

  // The figures: the first showing as ShowInfo runs it (the form made, then shown), until the
  // page has loaded, and the memory the dialog adds to this process and in its helpers.
  const long rssBefore = VmRssKiB(getpid());
  const auto start = std::chrono::steady_clock::now();
  Tfrm_ShowInfoUpdate dialog;
  const auto made = std::chrono::steady_clock::now();
  // The zero time means "not loaded yet"; the action below waits for it to change.
  std::chrono::steady_clock::time_point loaded{};
  // Connected before Execute() starts the load, so that the finish cannot be missed. A C signal
  // handler can capture nothing, so the plus sign turns the lambda into a plain function pointer
  // and the result travels through the user data.
  Connect(
      dialog.WebBrowser, "load-changed",
      +[](WebKitWebView*, WebKitLoadEvent event, gpointer at) {
        if (event == WEBKIT_LOAD_FINISHED)
          *static_cast<std::chrono::steady_clock::time_point*>(at) =
              std::chrono::steady_clock::now();
      },
      &loaded);
  long helpersRss = 0;

  WhileOpen open([&](GtkWidget* window) {
    // A failed assertion leaves only this action, without pressing Escape; the time limit in
    // WhileOpen then closes the dialog.
    ASSERT_TRUE(WaitFor([&] { return loaded != std::chrono::steady_clock::time_point{}; }));
    const std::string shot = sandbox_.File("screen.png");
    // Where a point of the page is on the screen; the browser sits 2 pixels inside the frame.
    auto at = [&](int x, int y) {
      const auto [sx, sy] = OnScreen(window, x, y);
      return XvfbDisplay::PixelAt(shot, sx, sy);
    };
    // A finished load does not mean the page has been drawn, so a new screenshot is taken on each
    // try until the middle of the block is green.
    const bool painted = WaitFor([&] {
      TestDisplay().Screenshot(shot);
      return Near(at(2 + 50, 2 + 30), kGreen);
    });
    EXPECT_TRUE(painted) << "the page's block is not on the screen";
    EXPECT_TRUE(Near(at(2, 2), kGreen)) << "the page does not start at (2, 2)";
    // The block is 100x60 and starts at (2, 2), so its last pixel is (101, 61), and x = 102 is the
    // first white column beside it. The pair of checks would catch a page that is scaled or
    // shifted by one pixel.
    EXPECT_TRUE(Near(at(2 + 99, 2 + 59), kGreen));
    EXPECT_TRUE(Near(at(2 + 100, 2 + 30), kWhite));
    EXPECT_TRUE(Near(at(0, 30), kShadow)) << "no sunken frame";
    EXPECT_FALSE(Near(at(1, 30), kGreen)) << "the page covers the frame";
    // Measured while the dialog is still open and its helper processes are showing the page.
    helpersRss = ChildrenVmRssKiB();
    PressKey(window, "Escape");
  });
  bool check = true;
  EXPECT_FALSE(dialog.Execute(server_.BaseUrl() + "/notes.html", captions_, check));
  // The dialog object still exists at this point, so the difference covers a closed dialog that
  // has not been destroyed.
  const long rssAfter = VmRssKiB(getpid());

  EXPECT_EQ(server_.RequestCount("/notes.html"), 1u);
  EXPECT_EQ(StoredForTheUser(), Lines{});

  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // Printed for the reader only. The figures depend on the machine, and no limit is checked
  // against them.
  std::cout << "[ figures  ] first showing to page loaded: "
            << duration_cast<milliseconds>(loaded - start).count() << " ms (form made in "
            << duration_cast<milliseconds>(made - start).count() << " ms, Execute to loaded "
            << duration_cast<milliseconds>(loaded - made).count() << " ms)\n"
            << "[ figures  ] host VmRSS before " << rssBefore << " KiB, after " << rssAfter
            << " KiB: +" << rssAfter - rssBefore << " KiB; browser helper processes " << helpersRss
            << " KiB\n";
}

// "finished URI" as the view settles on a page, "failed URI" as a load fails.
void RecordLoads(GtkWidget* browser, Lines& loads) {
  // The list gets entries in the order the signals arrive, and WebKit also reports a finish after
  // a failed load, so one address can lead to two lines. The list must exist for as long as the
  // browser may emit signals during the showing.
  Connect(
      browser, "load-changed",
      +[](WebKitWebView* view, WebKitLoadEvent event, gpointer out) {
        if (event == WEBKIT_LOAD_FINISHED)
          static_cast<Lines*>(out)->push_back(std::string("finished ") +
                                              webkit_web_view_get_uri(view));
      },
      &loads);
  Connect(
      browser, "load-failed",
      +[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer out) -> gboolean {
        // The address that failed is the one passed with the signal; the view may still be on
        // another page.
        static_cast<Lines*>(out)->push_back(std::string("failed ") + uri);
        // FALSE lets WebKit go on with its usual handling of the error, so recording changes
        // nothing in what the view does.
        return FALSE;
      },
      &loads);
}

TEST_F(InfoDialog, LoadsOnlyWebAddresses) {
  // The file really exists, so its absence from the loads below cannot come from a missing file.
  sandbox_.Write("local.html", "<html><body>local</body></html>");
  Tfrm_ShowInfoUpdate dialog;
  Lines loads;
  RecordLoads(dialog.WebBrowser, loads);
  WhileOpen open([&](GtkWidget* window) {
    EXPECT_TRUE(WaitFor([&] { return !loads.empty(); }));
    PressKey(window, "Escape");
  });
  bool check = true;
  dialog.Execute("file://" + sandbox_.File("local.html"), captions_, check);
  // The whole list is compared: the view settled on the blank page, and the local address was
  // neither finished nor reported as failed.
  EXPECT_EQ(loads, Lines{"finished about:blank"});
}

TEST_F(InfoDialog, ShowsTheInfoPageWhateverTypeItIsServedAsButNoOtherResponseThatIsNoDocument) {
  // nginx serves ".tags" files as application/octet-stream. The page holds a frame and moves on
  // to another address at once; both answer with the same type, and neither may be shown or
  // end up in the user's folders (as a download, say).
  auto binary = [](const std::string& body) {
    // The length is counted from the body here, because the reply's headers are written out by
    // hand.
    return testsupport::WithHeaders({"Content-Type: application/octet-stream",
                                     "Content-Length: " + std::to_string(body.size())},
                                    body);
  };
  server_.Route("/Orvo/metatags.tags",
                binary("<html><head><title>Release notes</title>"
                       "<meta http-equiv=\"refresh\" content=\"0; url=/next.tags\"></head>"
                       "<body><iframe src=\"/frame.tags\"></iframe></body></html>"));
  server_.Route("/frame.tags", binary("<html><head><title>Frame</title></head></html>"));
  server_.Route("/next.tags", binary("<html><head><title>Elsewhere</title></head></html>"));
  const std::string url = server_.BaseUrl() + "/Orvo/metatags.tags";
  Tfrm_ShowInfoUpdate dialog;
  Lines loads;
  RecordLoads(dialog.WebBrowser, loads);
  auto* view = As<WebKitWebView>(dialog.WebBrowser);
  // WebKit returns null while the page has no title, and a std::string may not be built from null.
  auto title = [&] {
    const char* text = webkit_web_view_get_title(view);
    return std::string(text ? text : "");
  };

  WhileOpen open([&](GtkWidget* window) {
    EXPECT_TRUE(WaitFor([&] { return title() == "Release notes"; })) << "the page is not shown";
    // The move to the other address is refused, and the page stays.
    EXPECT_TRUE(WaitFor([&] {
      // Comparing the full address tells the refused move apart from other failed loads that the
      // page may cause.
      return std::find(loads.begin(), loads.end(), "failed " + server_.BaseUrl() + "/next.tags") !=
             loads.end();
    }));
    // A check that something does not happen: it uses up its whole second when all is well and
    // ends early only if the title changes.
    EXPECT_FALSE(WaitFor([&] { return title() != "Release notes"; }, std::chrono::seconds(1)))
        << title();
    PressKey(window, "Escape");
  });
  bool check = true;
  dialog.Execute(url, captions_, check);
  // One request for each shows that the frame and the second address did reach the server. They
  // were turned away because of their answers, not before being asked for.
  for (const char* path : {"/Orvo/metatags.tags", "/frame.tags", "/next.tags"})
    EXPECT_EQ(server_.RequestCount(path), 1u) << path;
  EXPECT_EQ(StoredForTheUser(), Lines{});
}

TEST_F(InfoDialog, HostTimersKeepRunningWhileItIsOpen) {
  Tfrm_ShowInfoUpdate dialog;
  // Has nothing to do itself and is here only for its time limit, in case the timer below does not
  // run in the modal loop.
  WhileOpen watchdog([](GtkWidget*) {});
  // The host's own timer closes the dialog: it can only do so if it ticks in the modal loop.
  int ticksWhileOpen = 0;
  TTimer timer(nullptr);
  timer.SetInterval(10);
  timer.SetOnTimer([&](TObject*) {
    GtkWidget* window = ShownDialog();
    // Ticks before the dialog is on the screen are not counted. The key is sent at exactly the
    // third tick, so a timer that goes on ticking until the dialog has closed does not send it
    // again; that is also why the final count may exceed 3.
    if (window && ++ticksWhileOpen == 3) PressKey(window, "Escape");
  });
  timer.SetEnabled(true);
  bool check = true;
  EXPECT_FALSE(dialog.Execute("", captions_, check));
  EXPECT_GE(ticksWhileOpen, 3);
}

// The component's whole check with the dialog: only OK downloads.
class CheckWithDialog : public testsupport::EngineTest {
 protected:
  void SetUp() override {
    toolkit_ = platform::CreateGtkToolkit();
    ASSERT_NE(toolkit_, nullptr);
  }
  std::unique_ptr<platform::TToolkit> toolkit_;
};

TEST_F(CheckWithDialog, DownloadsOnlyWhenTheUserConfirms) {
  const auto key = testsupport::TestKey::Generate();
  // The same key signs the update and the info page, and its public half is the one key the
  // component is told to trust.
  const std::string update = testsupport::Signed("the update", key, sandbox);
  server.Route("/info.html",
               Reply::Ok(testsupport::SignedInfoPage(key.privatePem,
                                                     {{"wuProduct", "Orvo"},
                                                      {"wuVersion", "2.0"},
                                                      {"wuDownload", Url("/Setup.bin")},
                                                      {"wuClientSideName", "Setup.bin"}},
                                                     update)));
  server.Route("/Setup.bin", Reply::Ok(update));
  webUpdate.SetTrustedKeys({key.publicKey});
  RecordEvents();
  webUpdate.SetOnBeforeShowInfo(
      [&](TObject*, bool&, bool&) { events.push_back("BeforeShowInfo"); });
  webUpdate.ProductInfo()->SetURL(Url("/info.html"));
  webUpdate.SetOptions({});
  UseInfoDialog(webUpdate);

  // The component and the browser both fetch /info.html, so the browser's requests are told apart
  // by "WebKit" in the user agent. The server's record is not cleared between cases, so the count
  // goes on rising.
  auto pageRequestsFromTheBrowser = [&] {
    int n = 0;
    for (const auto& request : server.Requests()) {
      n += request.path == "/info.html" &&
           request.Header("User-Agent").value_or("").find("WebKit") != std::string::npos;
    }
    return n;
  };
  using Events = std::vector<std::string>;
  // What a check reports up to the user's answer. The confirmed case has the same beginning and
  // adds the download's events.
  const Events asked = {"BeforeGetInfo",   "Download",       "AfterGetInfo",
                        "UpdateAvailable", "BeforeShowInfo", "AfterShowInfo"};
  struct Case {
    const char* key;
    bool downloaded;
    Events events;
  };
  // Escape has to come first: the file left by the confirmed download would break the later check
  // that a cancelled one writes nothing.
  const Case cases[] = {
      {"Escape", false, asked},
      {"Return", true, [&] {
         Events e = asked;
         e.insert(e.end(), {"GetClientFileName", "BeforeDownload", "Download", "AfterDownload"});
         return e;
       }()}};
  // `showing` is the number of browser fetches expected so far, 1 and then 2, matching the count
  // that is not reset.
  for (int showing = 1; const Case& c : cases) {
    SCOPED_TRACE(c.key);
    events.clear();
    WhileOpen open([&](GtkWidget* window) {
      // The dialog shows the info page, fetched by the browser itself.
      EXPECT_TRUE(WaitFor([&] { return pageRequestsFromTheBrowser() == showing; }));
      PressKey(window, c.key);
    });
    EXPECT_EQ(webUpdate.CheckForUpdate(), c.downloaded);
    EXPECT_EQ(Folded(), c.events);
    EXPECT_EQ(std::filesystem::exists(sandbox.File("Setup.bin")), c.downloaded);
    ++showing;
  }
  EXPECT_EQ(testsupport::ReadFile(sandbox.File("Setup.bin")), "the update");
}

// ---- The orvo-update-check host -------------------------------------------------------------

// This process's environment without the entries named, plus `extra`.
std::vector<std::string> Environment(std::initializer_list<std::string_view> drop,
                                     std::initializer_list<std::string> extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view e = *entry;
    bool keep = true;
    // Adding "=" makes the whole name match, so dropping "DISPLAY" leaves "WAYLAND_DISPLAY=..."
    // alone. `extra` is appended without looking for duplicates, so a caller that replaces a
    // variable also names it in `drop`.
    for (std::string_view name : drop)
      keep = keep && !e.starts_with(std::string(name) + "=");
    if (keep) env.emplace_back(e);
  }
  env.insert(env.end(), extra);
  return env;
}

// Runs the host with its output in files; returns its exit status.
int RunHost(const Sandbox& sandbox, const std::vector<std::string>& args,
            const std::vector<std::string>& env) {
  // The shell gets the host's path as $0 and the arguments as $1, $2 and so on. Two arguments make
  // exec "$0" "$1" "$2" plus the redirections, so blanks and quotes in them arrive unchanged. The
  // parameters are written with a single digit in mind, which means nine arguments at most.
  // Through exec the host replaces the shell, and its exit status is the one returned. Each run
  // overwrites both output files.
  std::string command = "exec \"$0\"";
  for (std::size_t i = 1; i <= args.size(); ++i)
    command += " \"$" + std::to_string(i) + "\"";
  command += " >'" + sandbox.File("out.txt") + "' 2>'" + sandbox.File("err.txt") + "'";
  std::vector<std::string> argv = {"sh", "-c", command, ORVO_UPDATE_CHECK};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgram(argv, &env);
}

Lines LinesOf(const std::string& text, bool withDownloads) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The blank after "Download" is part of the test: progress lines such as "Download 37% (...)"
    // are left out, while "DownloadError ..." stays.
    if (withDownloads || !line.starts_with("Download ")) lines.push_back(line);
  }
  return lines;
}

TEST(UpdateCheckHost, WithoutADisplaySaysSoAndFails) {
  Sandbox sandbox;
  // Both variables have to go, since GTK could otherwise still find a display through the other
  // one.
  const auto env = Environment({"DISPLAY", "WAYLAND_DISPLAY"}, {});
  EXPECT_EQ(RunHost(sandbox, {"http://updates.example/info.html", sandbox.Dir()}, env), 3);
  EXPECT_NE(sandbox.Read("err.txt").find("needs a display"), std::string::npos)
      << sandbox.Read("err.txt");
  // Not even BeforeGetInfo is printed, so the host gives up before the check begins.
  EXPECT_EQ(sandbox.Read("out.txt"), "");
}

TEST(UpdateCheckHost, PrintsEachEventAndDownloadsAndStartsOnlyWhatTheUserConfirms) {
  Sandbox sandbox;
  testsupport::LoopbackServer server;
  const auto key = testsupport::TestKey::Generate();
  // The update is a program that writes the arguments it was started with to this file, which
  // makes the start and the parameters visible after the host has ended.
  const std::string ran = sandbox.File("ran-with.txt");
  const std::string update =
      testsupport::Signed(testsupport::ArgumentRecorderProgram(ran), key, sandbox);
  // The client-side name carries folders with both kinds of separator. The events expected below
  // name only Setup.sh in the download folder, so everything before the last separator must be cut
  // off.
  server.Route("/info.html", Reply::Ok(testsupport::SignedInfoPage(
                                 key.privatePem,
                                 {{"wuProduct", "Orvo"},
                                  {"wuVersion", "2.0"},
                                  {"wuDownload", "http://updates.example/Setup.sh"},
                                  {"wuClientSideName", "..\\bin/Setup.sh"},
                                  {"wuRunParameters", "--quiet now"}},
                                 update)));
  server.Route("/Setup.sh", Reply::Ok(update));
  // The trusted key as PEM, written with the tools' usual command.
  sandbox.Write("publisher.pem", key.privatePem);
  ASSERT_EQ(testsupport::RunProgram({"openssl", "pkey", "-in", sandbox.File("publisher.pem"),
                                     "-pubout", "-out", sandbox.File("publisher.pub.pem")}),
            0);
  std::filesystem::create_directory(sandbox.File("downloads"));
  const std::string folder = sandbox.File("downloads") + "/";
  const std::string file = folder + "Setup.sh";
  // The page's host name is reached through the loopback server acting as proxy. An inherited
  // no_proxy is dropped because it could send requests past it.
  const auto env = Environment({"http_proxy", "no_proxy"}, {"http_proxy=" + server.ProxyUrl()});

  const Lines asked = {"BeforeGetInfo", "AfterGetInfo", "UpdateAvailable 1.0 2.0", "BeforeShowInfo",
                       "AfterShowInfo CheckForUpdate=true"};
  Lines downloaded = asked;
  downloaded.insert(downloaded.end(), {"GetClientFileName " + file, "BeforeDownload " + file,
                                       "AfterDownload " + file});
  const struct {
    const char* key;
    Lines events;
  } cases[] = {{"Escape", asked}, {"Return", downloaded}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // -100 stands for "still running", as a process's exit status lies between 0 and 255. It is
    // atomic because the host's thread writes it while this one polls it.
    std::atomic<int> status = -100;
    // RunHost() returns only when the host has ended, so it needs a thread of its own while this
    // one presses the key.
    std::thread host([&] {
      status = RunHost(sandbox,
                       {"--run", "--product", "Orvo", "--trust", sandbox.File("publisher.pub.pem"),
                        "http://updates.example/info.html", folder},
                       env);
    });
    // Found, focused and pressed once the host's dialog is on the screen.
    const bool pressed = WaitFor(
        [&] {
          // xdotool fails as long as no visible window has exactly this title, and the wait then
          // tries again. A host that ended early stops the wait as well; the checks of its status
          // and events show that case.
          return status != -100 ||
                 testsupport::RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Orvo$",
                                          "windowfocus", "key", c.key}) == 0;
        },
        std::chrono::seconds(30));
    // Joined before the output is read, so that the files are complete and `status` is final.
    host.join();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(status, 0) << sandbox.Read("err.txt");
    const std::string out = sandbox.Read("out.txt");
    EXPECT_EQ(LinesOf(out, false), c.events);
    if (c.events == downloaded) {
      // Progress once per whole percent, rising in each transfer; the last report is the whole
      // file, which has been verified and started.
      const std::string whole = std::to_string(update.size());
      // The last line is AfterDownload, so the one before it has to be the final progress report.
      EXPECT_EQ(LinesOf(out, true).rbegin()[1], "Download 100% (" + whole + "/" + whole + ")");
      // Starts at -1 so that a first report of 0% also counts as rising. The percentage follows
      // the nine characters of "Download ", and stoi() stops at the percent sign.
      int last = -1;
      for (const std::string& line : LinesOf(out, true)) {
        if (line.starts_with("BeforeDownload ")) last = -1;  // the page's transfer came before
        if (!line.starts_with("Download ")) continue;
        const int percent = std::stoi(line.substr(9));
        EXPECT_GT(percent, last) << line;
        last = percent;
      }
      EXPECT_TRUE(std::filesystem::exists(ran));
      // "--quiet now" from the page must reach the program as two arguments, one on each line of
      // its record.
      EXPECT_EQ(testsupport::ReadFile(ran), "--quiet\nnow\n");
    }
    // The host ended after the update: nothing it downloaded, nothing of its private folder is
    // left.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

TEST(UpdateCheckHost, SaysWhatItIsWithoutADisplay) {
  Sandbox sandbox;
  // With no display at hand, codes 0 and 2 instead of 3 show that the command line is dealt with
  // before a display is looked for.
  const auto env = Environment({"DISPLAY", "WAYLAND_DISPLAY"}, {});
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;  // how the output starts
    std::string err;  // a part of the errors; empty: none
  } cases[] = {
      {{"--help"}, 0, "usage: orvo-update-check ", ""},
      {{"--version"}, 0, std::string("orvo-update-check ") + orvo::kProjectVersion + "\n", ""},
      {{"--frobnicate", "http://u.example/info.html", sandbox.Dir()},
       2,
       "",
       "orvo-update-check: unknown or incomplete option --frobnicate\nusage: "},
      {{"http://u.example/info.html"}, 2, "", "an info page URL and a folder are needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(RunHost(sandbox, c.args, env), c.code);
    EXPECT_TRUE(sandbox.Read("out.txt").starts_with(c.out)) << sandbox.Read("out.txt");
    if (c.err.empty()) {
      EXPECT_EQ(sandbox.Read("err.txt"), "");
    } else {
      EXPECT_NE(sandbox.Read("err.txt").find(c.err), std::string::npos) << sandbox.Read("err.txt");
    }
  }
  // Which options matter for what, and the exit codes.
  EXPECT_EQ(RunHost(sandbox, {"--help"}, env), 0);
  const std::string help = sandbox.Read("out.txt");
  // The texts are looked up one by one, so the help may be reordered or extended without breaking
  // the test, as long as these parts stay word for word.
  for (const char* part : {"For the download", "For starting the update",
                           "Exit status:", "  0  the check ran its course", "  1  the check failed",
                           "  2  wrong command line", "  3  no display for the dialog"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
}

TEST(UpdateCheckHost, RefusesAnotherProductsPage) {
  Sandbox sandbox;
  testsupport::LoopbackServer server;
  const auto key = testsupport::TestKey::Generate();
  const std::string update = testsupport::Signed(std::string(1000, 'u'), key, sandbox);
  server.Route("/info.html", Reply::Ok(testsupport::SignedInfoPage(
                                 key.privatePem,
                                 {{"wuProduct", "Orvo Viewer"},
                                  {"wuVersion", "2.0"},
                                  {"wuDownload", "http://updates.example/Setup.sh"},
                                  {"wuClientSideName", "Setup.sh"}},
                                 update)));
  sandbox.Write("publisher.pem", key.privatePem);
  ASSERT_EQ(testsupport::RunProgram({"openssl", "pkey", "-in", sandbox.File("publisher.pem"),
                                     "-pubout", "-out", sandbox.File("publisher.pub.pem")}),
            0);
  const auto env = Environment({"http_proxy", "no_proxy"}, {"http_proxy=" + server.ProxyUrl()});
  std::filesystem::create_directory(sandbox.File("downloads"));
  // The first case has a trusted key but asks for another product; the second names the right
  // product but trusts no key. Each changes one condition, so the reason printed belongs to that
  // condition.
  const struct {
    std::vector<std::string> options;
    std::string reason;
  } cases[] = {
      {{"--product", "Orvo Command", "--trust", sandbox.File("publisher.pub.pem")},
       "the release page is for \"Orvo Viewer\", not \"Orvo Command\""},
      // Without a trusted key no page is trusted, and the host says so.
      {{"--product", "Orvo Viewer"}, "the release page is not signed by a trusted publisher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args = {"--run"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"http://updates.example/info.html", sandbox.File("downloads")});
    // Refused before any dialog: the host ends without a key press.
    EXPECT_EQ(RunHost(sandbox, args, env), 1);
    const Lines events = LinesOf(sandbox.Read("out.txt"), false);
    // Neither UpdateAvailable nor BeforeShowInfo may appear: the refusal follows directly on
    // reading the page. The check below that /Setup.sh was not requested confirms that nothing was
    // downloaded first and rejected later.
    EXPECT_EQ(events, (Lines{"BeforeGetInfo", "AfterGetInfo", "DownloadError " + c.reason}))
        << sandbox.Read("err.txt");
    EXPECT_EQ(server.RequestCount("/Setup.sh"), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.File("downloads")));
  }
}

}  // namespace
