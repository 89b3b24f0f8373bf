// The update information dialog on Windows (Wine and a private X server here): its layout and
// the buttons' places as it is resized, the keys and requests that close it, the check box over
// showings, the captions, the page's text fetched from the loopback server (never run, never
// read as RTF), a close that does not wait for the page, the host's timers and windows while it
// is open, and the browser button that opens web addresses only. The page's readable text is
// tests/PageTextTest.cpp's, which runs here too.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Timer.h"
#include "platform/win32/Win32Text.h"
#include "tests/support/LoopbackServer.h"
#include "webupdate/info/InfoDialogWin32.h"
#include "webupdate/info/WebUpdateInfo.h"

namespace {

using namespace std::chrono_literals;
using platform::win32::Utf8;
using testsupport::Reply;
using Clock = std::chrono::steady_clock;

// Wine makes windows on an X server; Windows itself always has its desktop.
bool HasDesktop() {
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return !wine || GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0;
}

// Serves the application's messages until `done` holds; false if `timeout` passes first.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > end) return false;
    platform::Application().ProcessMessages();
    Sleep(5);
  }
  return true;
}

// A window's text, with the rich edit control's paragraph ends as "\n".
std::string TextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  std::string utf8 = Utf8(text);
  std::string lines;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] != '\r') {
      lines += utf8[i];
    } else if (i + 1 >= utf8.size() || utf8[i + 1] != '\n') {
      lines += '\n';
    }
  }
  return lines;
}

// A key press as the keyboard delivers it to the focused control: through the thread's queue,
// so the modal loop hands it to the dialog manager first. With `alt`, as a system key with Alt
// held. (Messages rather than the system's input: the tests run side by side on one X server,
// and another test's window may take the keyboard at any time.)
void Press(WORD key, bool alt = false) {
  HWND const focus = GetFocus();
  ASSERT_NE(focus, nullptr);
  const auto scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  const LPARAM down = 1 | (scan << 16) | (alt ? LPARAM{1} << 29 : 0);
  const LPARAM up = down | LPARAM{1} << 30 | LPARAM{1} << 31;
  PostMessageW(focus, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, down);
  PostMessageW(focus, alt ? WM_SYSKEYUP : WM_KEYUP, key, up);
}

// A left click at (x, y) of `control`, as the mouse delivers it.
void Click(HWND control, int x, int y) {
  PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "(" << r.x << "," << r.y << " " << r.width << "x" << r.height << ")";
}

// Where `control` lies within the client area of `ancestor`.
Rect RectIn(HWND control, HWND ancestor) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, ancestor, reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Runs `action` inside the dialog's modal loop, from a host timer, as soon as the dialog is on
// the screen. A dialog still open 20 s after the action fails the test and is closed, so a lost
// key cannot hang it.
class WhileOpen {
 public:
  WhileOpen(const Tfrm_ShowInfoUpdate& dialog, std::function<void()> action)
      : window_(dialog.frm_ShowInfoUpdate), action_(std::move(action)) {
    timer_.SetInterval(10);
    timer_.SetOnTimer([this](TObject*) { Tick(); });
    timer_.SetEnabled(true);
  }

 private:
  void Tick() {
    if (!IsWindowVisible(window_)) return;
    if (!acted_) {
      acted_ = true;
      deadline_ = Clock::now() + 20s;
      action_();
    } else if (Clock::now() > deadline_) {
      ADD_FAILURE() << "the dialog is still open";
      deadline_ = Clock::time_point::max();
      PostMessageW(window_, WM_CLOSE, 0, 0);
    }
  }

  HWND window_;
  std::function<void()> action_;
  bool acted_ = false;
  Clock::time_point deadline_;
  TTimer timer_{nullptr};
};

class InfoDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDesktop()) GTEST_SKIP() << "no DISPLAY: Wine has no X server for windows";
    // Every page comes from the loopback server, whatever host its address names.
    _putenv_s("http_proxy", server_.ProxyUrl().c_str());
    platform::Application().Initialize();
    dialog_ = std::make_unique<Tfrm_ShowInfoUpdate>();
    // No browser is started by a test: the opener only records.
    dialog_->OpenPage = [this](const std::string& url) {
      opened_.push_back(url);
      return true;
    };
  }
  void TearDown() override { _putenv_s("http_proxy", ""); }

  bool Show(const std::string& url, bool& check) { return dialog_->Execute(url, captions_, check); }

  testsupport::LoopbackServer server_;
  TInfoCaption captions_;
  std::unique_ptr<Tfrm_ShowInfoUpdate> dialog_;
  std::vector<std::string> opened_;
};

TEST_F(InfoDialog, HasTheDesignedLayoutAndKeepsTheButtonsCentredAtAnyWidth) {
  const Tfrm_ShowInfoUpdate& d = *dialog_;
  HWND const window = d.frm_ShowInfoUpdate;
  WhileOpen open(d, [&] {
    EXPECT_EQ(TextOf(window), "WebUpdate");
    RECT client{}, frame{}, area{};
    GetClientRect(window, &client);
    EXPECT_EQ((Rect{0, 0, client.right, client.bottom}), (Rect{0, 0, 522, 426}));
    GetWindowRect(window, &frame);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    EXPECT_NEAR(frame.left + frame.right, area.left + area.right, 1) << "not centred";
    EXPECT_NEAR(frame.top + frame.bottom, area.top + area.bottom, 1) << "not centred";
    // A sizeable frame with a title and nothing else: no window menu, no minimise, maximise or
    // close button.
    const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
              static_cast<DWORD>(WS_CAPTION | WS_THICKFRAME));

    const struct {
      const char* name;
      HWND control;
      Rect expected;
    } controls[] = {
        {"Panel1", d.Panel1, {0, 0, 522, 354}},
        {"PageText", d.PageText, {2, 2, 518, 350}},
        {"Panel2", d.Panel2, {0, 354, 522, 31}},
        {"chk_FutureUpdate", d.chk_FutureUpdate, {1 + 8, 354 + 1 + 6, 497, 17}},
        {"Panel_Bottom", d.Panel_Bottom, {0, 385, 522, 41}},
        {"btn_OK", d.btn_OK, {183, 385 + 10, 75, 25}},
        {"btn_Cancel", d.btn_Cancel, {261, 385 + 10, 75, 25}},
        {"btn_OpenInBrowser", d.btn_OpenInBrowser, {8, 385 + 10, 100, 25}},
    };
    for (const auto& c : controls)
      EXPECT_EQ(RectIn(c.control, window), c.expected) << c.name;

    // Panel_BottomResize follows every change of the panel's width; the browser button gives
    // way when it would come near OK.
    const struct {
      int width, ok, cancel;
      bool browserButton;
    } widths[] = {
        {300, 72, 150, false}, {155, 0, 78, false}, {151, -2, 76, false}, {522, 183, 261, true}};
    const int frameWidth = (frame.right - frame.left) - client.right;
    const int frameHeight = (frame.bottom - frame.top) - client.bottom;
    for (const auto& w : widths) {
      SetWindowPos(window, nullptr, 0, 0, w.width + frameWidth, 426 + frameHeight,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      platform::Application().ProcessMessages();
      EXPECT_EQ(RectIn(d.Panel_Bottom, window), (Rect{0, 385, w.width, 41})) << "at " << w.width;
      EXPECT_EQ(RectIn(d.btn_OK, d.Panel_Bottom), (Rect{w.ok, 10, 75, 25})) << "at " << w.width;
      EXPECT_EQ(RectIn(d.btn_Cancel, d.Panel_Bottom), (Rect{w.cancel, 10, 75, 25}))
          << "at " << w.width;
      EXPECT_EQ(IsWindowVisible(d.btn_OpenInBrowser) != FALSE, w.browserButton) << "at " << w.width;
    }
    Press(VK_ESCAPE);
  });
  bool check = true;
  EXPECT_FALSE(Show("", check));
}

TEST_F(InfoDialog, OkConfirmsAndEveryOtherWayOfClosingCancels) {
  const Tfrm_ShowInfoUpdate& d = *dialog_;
  HWND const window = d.frm_ShowInfoUpdate;
  struct Case {
    const char* name;
    HWND focus;  // null: as the dialog opens, on OK
    WORD key;    // 0: a program's close request
    bool alt;
    bool confirmed;
  };
  const Case cases[] = {
      {"Enter presses the default button", nullptr, VK_RETURN, false, true},
      {"Enter on the check box presses the default button", d.chk_FutureUpdate, VK_RETURN, false,
       true},
      {"Enter in the page presses the default button", d.PageText, VK_RETURN, false, true},
      {"Enter on Cancel presses Cancel", d.btn_Cancel, VK_RETURN, false, false},
      {"Escape presses Cancel", nullptr, VK_ESCAPE, false, false},
      {"Escape in the page presses Cancel", d.PageText, VK_ESCAPE, false, false},
      {"Alt+O is OK's accelerator", nullptr, 'O', true, true},
      {"Alt+F4", nullptr, VK_F4, true, false},
      {"WM_CLOSE", nullptr, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WhileOpen open(d, [&] {
      EXPECT_EQ(GetFocus(), d.btn_OK);
      if (c.focus) SetFocus(c.focus);
      if (c.key == 0) {
        PostMessageW(window, WM_CLOSE, 0, 0);
      } else {
        Press(c.key, c.alt);
      }
    });
    bool check = true;
    EXPECT_EQ(Show("", check), c.confirmed);
    EXPECT_TRUE(check) << "the check box changed";
    EXPECT_FALSE(IsWindowVisible(window));
  }
}

TEST_F(InfoDialog, TabGoesFromOkToCancelToTheBrowserButtonToTheCheckBoxToThePage) {
  const Tfrm_ShowInfoUpdate& d = *dialog_;
  // Without a web address the browser button is disabled, and Tab passes it by.
  const struct {
    const char* url;
    std::vector<HWND> stops;
  } cases[] = {
      {"http://updates.example/notes.html",
       {d.btn_Cancel, d.btn_OpenInBrowser, d.chk_FutureUpdate, d.PageText, d.btn_OK}},
      {"", {d.btn_Cancel, d.chk_FutureUpdate, d.PageText, d.btn_OK}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    WhileOpen open(d, [&] {
      EXPECT_EQ(GetFocus(), d.btn_OK);
      for (HWND stop : c.stops) {
        Press(VK_TAB);
        if (!WaitFor([&] { return GetFocus() == stop; })) {
          ADD_FAILURE() << "not on to " << TextOf(stop);
          break;
        }
      }
      Press(VK_ESCAPE);
    });
    bool check = true;
    EXPECT_FALSE(Show(c.url, check));
  }
}

TEST_F(InfoDialog, CheckBoxStartsFromTheHostEveryTimeAndReportsTheUsersChoice) {
  const Tfrm_ShowInfoUpdate& d = *dialog_;
  auto ticked = [&] { return SendMessageW(d.chk_FutureUpdate, BM_GETCHECK, 0, 0) == BST_CHECKED; };
  struct Showing {
    bool start;
    bool click;
    WORD key;
    bool confirmed;
    bool reported;
  };
  // The second showing starts unticked again although the user ticked the box in the first.
  const Showing showings[] = {{false, true, VK_ESCAPE, false, true},
                              {false, false, VK_RETURN, true, false},
                              {true, true, VK_RETURN, true, false},
                              {true, false, VK_ESCAPE, false, true}};
  for (const Showing& s : showings) {
    SCOPED_TRACE(::testing::Message() << "start " << s.start << ", click " << s.click);
    WhileOpen open(d, [&] {
      EXPECT_EQ(ticked(), s.start);
      if (s.click) {
        Click(d.chk_FutureUpdate, 6, 8);  // on the box
        EXPECT_TRUE(WaitFor([&] { return ticked() != s.start; }));
      }
      Press(s.key);
    });
    bool check = s.start;
    EXPECT_EQ(Show("", check), s.confirmed);
    EXPECT_EQ(check, s.reported);
  }
}

TEST_F(InfoDialog, CaptionsComeFromTheComponentWithTheirAccelerators) {
  const Tfrm_ShowInfoUpdate& d = *dialog_;
  captions_.SetOkButton("&Weiter");
  captions_.SetCancelButton("Ab&brechen");
  captions_.SetCheckForUpdate("Nach _Updates && mehr fragen");
  WhileOpen open(d, [&] {
    EXPECT_EQ(TextOf(d.btn_OK), "&Weiter");
    EXPECT_EQ(TextOf(d.btn_Cancel), "Ab&brechen");
    EXPECT_EQ(TextOf(d.chk_FutureUpdate), "Nach _Updates && mehr fragen");
    Press('W', true);
  });
  bool check = true;
  EXPECT_TRUE(Show("", check));

  // The next showing takes the captions as they are then.
  captions_.SetOkButton("&OK");
  WhileOpen again(d, [&] {
    EXPECT_EQ(TextOf(d.btn_OK), "&OK");
    Press(VK_ESCAPE);
  });
  EXPECT_FALSE(Show("", check));
}

TEST_F(InfoDialog, ShowsThePagesTextAndNeverRunsOrInterpretsIt) {
  server_.Route("/notes.html",
                Reply::Ok("<!DOCTYPE html><html><head><title>Orvo 2.0</title>"
                          "<style>p { color: red }</style><script>document.write('run')</script>"
                          "</head><body><h1>Orvo 2.0 &ndash; notes</h1>"
                          "<p>Faster&nbsp;start.<br>Fixes &amp; more.</p><!-- hidden -->"
                          "<script>alert('run')</script></body></html>"));
  server_.Route("/notes.rtf", Reply::Ok("{\\rtf1\\ansi {\\b bold}}"));
  server_.Route("/gone.html", Reply::Status(404, "<p>gone</p>"));
  const struct {
    const char* path;
    std::string text;
  } pages[] = {
      {"/notes.html", "Orvo 2.0 \u2013 notes\n\nFaster\u00A0start.\nFixes & more."},
      {"/notes.rtf", "{\\rtf1\\ansi {\\b bold}}"},  // as it is written, not as RTF
      {"/gone.html", "The page could not be loaded: the server answered with HTTP status 404."},
  };
  const Tfrm_ShowInfoUpdate& d = *dialog_;
  for (const auto& page : pages) {
    SCOPED_TRACE(page.path);
    WhileOpen open(d, [&] {
      EXPECT_TRUE(WaitFor([&] { return TextOf(d.PageText) == page.text; })) << TextOf(d.PageText);
      Press(VK_ESCAPE);
    });
    bool check = true;
    EXPECT_FALSE(Show(std::string("http://updates.example") + page.path, check));
    EXPECT_EQ(server_.RequestCount(page.path), 1u);
  }
}

TEST_F(InfoDialog, ClosesAtOnceWhileThePageIsStillComing) {
  // The server holds the answer back until the test lets it go, or gives up after 15 s; the
  // page's fetch would give up after 30 s (its deadline).
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> gaveUp = false;
  server_.Route("/slow.html", [released, &gaveUp](const testsupport::Request&) {
    if (released.wait_for(15s) == std::future_status::timeout) gaveUp = true;
    return Reply::Ok("<p>late</p>");
  });
  const Tfrm_ShowInfoUpdate& d = *dialog_;
  WhileOpen open(d, [&] {
    EXPECT_TRUE(server_.WaitForRequests(1, 10s));
    Press(VK_ESCAPE);
  });
  bool check = true;
  EXPECT_FALSE(Show("http://updates.example/slow.html", check));
  EXPECT_FALSE(gaveUp) << "the dialog waited for the page";
  release.set_value();
  // The late page reaches the hidden form and is dropped.
  EXPECT_FALSE(WaitFor([&] { return !TextOf(d.PageText).empty(); }, 1s)) << TextOf(d.PageText);
}

TEST_F(InfoDialog, KeepsTheHostsTimersRunningAndItsWindowDisabledWhileOpen) {
  HWND const host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20,
                                    200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  SetForegroundWindow(host);
  SetActiveWindow(host);
  HWND const window = dialog_->frm_ShowInfoUpdate;
  // The host's own timer closes the dialog: it can only do so if it ticks in the modal loop.
  int ticksWhileOpen = 0;
  bool hostDisabled = false;
  HWND owner = nullptr;
  TTimer timer(nullptr);
  timer.SetInterval(10);
  timer.SetOnTimer([&](TObject*) {
    if (!IsWindowVisible(window) || ++ticksWhileOpen != 3) return;
    hostDisabled = !IsWindowEnabled(host);
    owner = GetWindow(window, GW_OWNER);
    Press(VK_ESCAPE);
  });
  timer.SetEnabled(true);
  bool check = true;
  EXPECT_FALSE(Show("", check));
  timer.SetEnabled(false);
  EXPECT_GE(ticksWhileOpen, 3);
  EXPECT_TRUE(hostDisabled);
  EXPECT_EQ(owner, host);
  EXPECT_TRUE(IsWindowEnabled(host));
  EXPECT_EQ(GetActiveWindow(), host);
  DestroyWindow(host);
}

TEST_F(InfoDialog, OpensOnlyWebAddressesInTheBrowser) {
  const Tfrm_ShowInfoUpdate& d = *dialog_;
  const struct {
    const char* url;
    std::optional<std::string> opened;
  } cases[] = {
      {"http://updates.example/notes.html", "http://updates.example/notes.html"},
      {"HTTPS://updates.example/notes.html#new", "HTTPS://updates.example/notes.html#new"},
      // Nothing in it can reach the browser's command line as an option of its own.
      {"http://updates.example/a b.html?q=\"x\" --new-window",
       "http://updates.example/a%20b.html?q=%22x%22%20--new-window"},
      {"file:///C:/windows/win.ini", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"\\\\server\\share\\notes.html", std::nullopt},
      {"notes.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    opened_.clear();
    bool openedDirectly = false;
    WhileOpen open(d, [&] {
      EXPECT_EQ(IsWindowEnabled(d.btn_OpenInBrowser) != FALSE, c.opened.has_value());
      if (c.opened) {
        Click(d.btn_OpenInBrowser, 50, 12);
        EXPECT_TRUE(WaitFor([&] { return !opened_.empty(); }));
      } else {
        SendMessageW(d.btn_OpenInBrowser, BM_CLICK, 0, 0);
      }
      openedDirectly = dialog_->OpenInBrowser();
      Press(VK_ESCAPE);
    });
    bool check = true;
    EXPECT_FALSE(Show(c.url, check));
    EXPECT_EQ(openedDirectly, c.opened.has_value());
    const std::vector<std::string> expected =
        c.opened ? std::vector{*c.opened, *c.opened} : std::vector<std::string>{};
    EXPECT_EQ(opened_, expected);
  }
}

}  // namespace
