// The update information dialog on Windows: the page's text in a read-only rich edit control,
// and a button that opens the page in the user's browser.

#include "webupdate/info/InfoDialogWin32.h"

#include <windows.h>  // os-call-ok: the dialog's form is Windows's own windows

// After windows.h, which they need.
#include <commctrl.h>
#include <objbase.h>
#include <richedit.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Application.h"
#include "platform/HttpClient.h"
#include "platform/Text.h"
#include "platform/win32/Win32Text.h"
#include "webupdate/info/PageText.h"
#include "webupdate/info/WebUpdateInfo.h"

using platform::win32::Wide;
// The layout, the page's size limit and the web-address rule, as every system's form has them.
using namespace webupdate::info;

namespace {

// "Open in browser" is an addition to the designed layout, which it leaves as it is: it sits at
// the bottom panel's left, clear of the centred pair, and is hidden when the panel is too narrow
// to keep a gap of kOpenLeft between it and OK.
constexpr int kOpenLeft = 8, kOpenWidth = 100;

constexpr int kCheckId = 100, kOpenId = 101, kPageId = 102;
// The worker has the page's text ready; the focus has moved between the controls.
constexpr UINT kPageArrived = WM_APP + 1;
constexpr UINT kFocusMoved = WM_APP + 2;

constexpr const wchar_t* kFormClass = L"OrvoInfoDialog";
constexpr const wchar_t* kPanelClass = L"OrvoInfoPanel";

// ---- The page's fetch ------------------------------------------------------------------------

class PageReceiver final : public platform::HttpReceiver {
 public:
  explicit PageReceiver(const std::atomic<bool>& stop) : stop_(stop) {}

  bool OnResponse(int status, const std::optional<std::string>&) override {
    status_ = status;
    return !stop_ && status >= 200 && status < 300;
  }
  bool OnBody(std::span<const char> piece) override {
    if (body_.size() + piece.size() > kMaxPageSize) {
      tooLong_ = true;
      return false;
    }
    body_.append(piece.data(), piece.size());
    return !stop_;
  }

  int Status() const { return status_; }
  bool TooLong() const { return tooLong_; }
  const std::string& Body() const { return body_; }

 private:
  const std::atomic<bool>& stop_;
  int status_ = 0;
  bool tooLong_ = false;
  std::string body_;
};

// The request for an http or https address: the host up to the first "/", "?" or "#", the path
// from there without the fragment (which is never sent).
platform::HttpRequest PageRequest(std::string_view url) {
  platform::HttpRequest request;
  request.scheme = platform::WebScheme(url).value_or(platform::HttpScheme::Http);
  url.remove_prefix(platform::WebSchemeLength(request.scheme));
  url = url.substr(0, url.find('#'));
  const std::size_t hostEnd = std::min(url.find('/'), url.find('?'));
  request.host = std::string(url.substr(0, hostEnd));
  const std::string_view rest = hostEnd == std::string_view::npos ? "" : url.substr(hostEnd);
  request.path = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
  return request;
}

// What the dialog shows for the page: its text, or a line that says why there is none.
std::string FetchedText(const platform::HttpRequest& request, const std::atomic<bool>& stop) {
  PageReceiver receiver(stop);
  platform::HttpResult result;
  try {
    result = platform::HttpGet(request, receiver);
  } catch (const std::exception& error) {
    return std::string("The page could not be loaded: ") + error.what() + ".";
  }
  if (receiver.TooLong()) return "The page is too long to be shown.";
  if (receiver.Status() != 0 && (receiver.Status() < 200 || receiver.Status() >= 300)) {
    return "The page could not be loaded: the server answered with HTTP status " +
           std::to_string(receiver.Status()) + ".";
  }
  if (result.outcome != platform::HttpOutcome::BodyEnded) {
    return "The page could not be loaded: " +
           (result.error.empty() ? std::string("the transfer failed") : result.error) + ".";
  }
  if (receiver.Body().find('\0') != std::string::npos) return "The page is not text.";
  return ReadablePageText(receiver.Body());
}

// ---- Windows -----------------------------------------------------------------------------------

// The dialog whose keys the dialog manager handles while it is modal on this thread.
thread_local HWND tModalForm = nullptr;

// The application's loop dispatches messages without the dialog manager; this hook lets it see
// the dialog's keys first (Tab, Enter, Escape, the accelerators). A key it has handled becomes
// WM_NULL, which the loop then dispatches to no effect.
LRESULT CALLBACK DialogKeys(int code, WPARAM removed, LPARAM lParam) {
  auto* message = reinterpret_cast<MSG*>(lParam);
  if (code == HC_ACTION && removed == PM_REMOVE && tModalForm != nullptr &&
      message->message >= WM_KEYFIRST && message->message <= WM_KEYLAST &&
      (message->hwnd == tModalForm || IsChild(tModalForm, message->hwnd)) &&
      IsDialogMessageW(tModalForm, message)) {
    message->message = WM_NULL;
    message->wParam = 0;
    message->lParam = 0;
  }
  return CallNextHookEx(nullptr, code, removed, lParam);
}

// The page takes arrow keys and characters for scrolling and selecting, but leaves Tab, Enter
// and Escape to the dialog, and does not select all of its text when the focus tabs in.
LRESULT CALLBACK PageKeys(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                          DWORD_PTR) {
  if (message == WM_GETDLGCODE) {
    return DefSubclassProc(window, message, wParam, lParam) &
           ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_HASSETSEL);
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(window, &PageKeys, 0);
  return DefSubclassProc(window, message, wParam, lParam);
}

// The rich edit control's class; the library comes from the system's folder only.
const wchar_t* RichEditClass() {
  static const wchar_t* const name = []() -> const wchar_t* {
    if (LoadLibraryExW(L"msftedit.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
      return MSFTEDIT_CLASS;
    if (LoadLibraryExW(L"riched20.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
      return RICHEDIT_CLASSW;
    return nullptr;
  }();
  return name;
}

[[noreturn]] void ThrowSystemError(const char* what) {
  throw std::runtime_error(std::string(what) + ": " +
                           platform::win32::SystemMessage(GetLastError()));
}

// One of the system's cursors. Its IDC_ name is a number in a pointer, typed for the ANSI call.
HCURSOR SystemCursor(LPCSTR id) {
  return LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(id));
}

constexpr DWORD kFormStyle = WS_CAPTION | WS_THICKFRAME | WS_CLIPCHILDREN;  // no system menu
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;

HWND CreateForm(WNDPROC formProc, WNDPROC panelProc) {
  static const bool registered = [&] {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW formClass{};
    formClass.cbSize = sizeof(formClass);
    formClass.lpfnWndProc = formProc;
    formClass.hInstance = instance;
    formClass.hCursor = SystemCursor(IDC_ARROW);
    formClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    formClass.lpszClassName = kFormClass;
    WNDCLASSEXW panelClass = formClass;
    panelClass.lpfnWndProc = panelProc;
    panelClass.lpszClassName = kPanelClass;
    return RegisterClassExW(&formClass) != 0 && RegisterClassExW(&panelClass) != 0;
  }();
  if (!registered) ThrowSystemError("the dialog's window classes cannot be registered");
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
  HWND window = CreateWindowExW(kFormExStyle, kFormClass, L"WebUpdate", kFormStyle, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) ThrowSystemError("the dialog's window cannot be made");
  return window;
}

// Where a control goes within its parent's client area.
struct TPlace {
  int left, top, width, height;
};

HWND CreateChild(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style,
                 DWORD exStyle, int id, TPlace place, void* createParam = nullptr) {
  HWND child = CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, place.left,
                               place.top, place.width, place.height, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), createParam);
  if (child == nullptr) ThrowSystemError("a control of the dialog cannot be made");
  return child;
}

// The form's place at a showing: centred on its owner's monitor, or the primary one, within the
// area that is not taken by task bars.
void Centre(HWND form, HWND owner) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  const HMONITOR on = owner != nullptr ? MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY)
                                       : MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (!GetMonitorInfoW(on, &monitor)) return;
  RECT window{};
  GetWindowRect(form, &window);
  const RECT& area = monitor.rcWork;
  const int left = area.left + (area.right - area.left - (window.right - window.left)) / 2;
  const int top = area.top + (area.bottom - area.top - (window.bottom - window.top)) / 2;
  SetWindowPos(form, nullptr, left, std::max(top, static_cast<int>(area.top)), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Disables the thread's other windows that take input now, as a modal dialog does; returns them.
std::vector<HWND> DisableOtherWindows(HWND form) {
  struct Found {
    HWND form;
    std::vector<HWND> windows;
  } found{form, {}};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        auto& f = *reinterpret_cast<Found*>(data);
        if (window != f.form && IsWindowVisible(window) && IsWindowEnabled(window))
          f.windows.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  for (HWND window : found.windows)
    EnableWindow(window, FALSE);
  return found.windows;
}

// A web address as the shell gets it: blanks, quotes and other characters that a browser's
// command line could split or read as options are percent-encoded, as is anything beyond ASCII.
std::string ShellSafeUrl(std::string_view url) {
  return platform::PercentEncode(url, "\"<>\\^`{|}");
}

// The user's browser, through the shell's handler for the address's scheme.
bool OpenWithShell(const std::string& url) {
  // Shell handlers may need COM on the calling thread; a thread that has it already keeps it.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(tModalForm, L"open", Wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) CoUninitialize();
  return result > 32;
}

Tfrm_ShowInfoUpdate* FormOf(HWND window) {
  return reinterpret_cast<Tfrm_ShowInfoUpdate*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Text for the rich edit control, UTF-16 little-endian, read as plain text: nothing in it is
// ever taken as RTF.
struct TStreamSource {
  const char* next;
  std::size_t left;
};

DWORD CALLBACK ReadStream(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* copied) {
  auto& source = *reinterpret_cast<TStreamSource*>(cookie);
  const std::size_t n = std::min(source.left, static_cast<std::size_t>(size) & ~std::size_t{1});
  std::copy_n(source.next, n, buffer);
  source.next += n;
  source.left -= n;
  *copied = static_cast<LONG>(n);
  return 0;
}

}  // namespace

// The page's fetch for one showing, shared by the form and the worker thread that makes it.
struct TPageFetch {
  std::atomic<bool> stop{false};  // the showing is over: the worker's result is not wanted
  std::mutex mutex;
  bool done = false;
  std::string text;
};

Tfrm_ShowInfoUpdate::Tfrm_ShowInfoUpdate(const TWebUpdate* settings)
    : OpenPage(OpenWithShell),
      frm_ShowInfoUpdate(CreateForm(&FormProc, &PanelProc)),
      settings_(settings) {
  // From here on the form's messages reach this object; those of its creation got the defaults.
  SetWindowLongPtrW(frm_ShowInfoUpdate, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  try {
    BuildControls();
  } catch (...) {
    DestroyWindow(frm_ShowInfoUpdate);
    if (font_ != nullptr) DeleteObject(font_);
    throw;
  }
}

Tfrm_ShowInfoUpdate::~Tfrm_ShowInfoUpdate() {
  if (fetch_) fetch_->stop = true;
  DestroyWindow(frm_ShowInfoUpdate);
  if (font_ != nullptr) DeleteObject(font_);
}

void Tfrm_ShowInfoUpdate::BuildControls() {
  const wchar_t* richEdit = RichEditClass();
  if (richEdit == nullptr) ThrowSystemError("the system's rich edit control cannot be loaded");

  // Sizes are in pixels, the font's too, as the form was designed.
  LOGFONTW face{};
  face.lfHeight = -11;
  face.lfWeight = FW_NORMAL;
  face.lfCharSet = DEFAULT_CHARSET;
  wcscpy_s(face.lfFaceName, L"MS Sans Serif");
  font_ = CreateFontIndirectW(&face);

  RECT client{};
  GetClientRect(frm_ShowInfoUpdate, &client);
  const int width = client.right, height = client.bottom;
  // Created in tab order: OK, Cancel, "Open in browser", the check box, the page. The panels
  // are control parents, so Tab goes through their controls.
  constexpr DWORD kPanel = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  Panel_Bottom = CreateChild(frm_ShowInfoUpdate, kPanelClass, L"", kPanel, WS_EX_CONTROLPARENT, 0,
                             {0, height - kPanelBottomHeight, width, kPanelBottomHeight}, this);
  btn_OK = CreateChild(Panel_Bottom, L"BUTTON", L"", WS_TABSTOP | BS_DEFPUSHBUTTON | BS_NOTIFY, 0,
                       IDOK, {0, kButtonTop, kButtonWidth, kButtonHeight});
  btn_Cancel = CreateChild(Panel_Bottom, L"BUTTON", L"", WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY, 0,
                           IDCANCEL, {0, kButtonTop, kButtonWidth, kButtonHeight});
  btn_OpenInBrowser = CreateChild(Panel_Bottom, L"BUTTON", L"Open in browser",
                                  WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY, 0, kOpenId,
                                  {kOpenLeft, kButtonTop, kOpenWidth, kButtonHeight});

  Panel2 =
      CreateChild(frm_ShowInfoUpdate, kPanelClass, L"", kPanel | WS_BORDER, WS_EX_CONTROLPARENT, 0,
                  {0, height - kPanelBottomHeight - kPanel2Height, width, kPanel2Height}, this);
  chk_FutureUpdate = CreateChild(Panel2, L"BUTTON", L"", WS_TABSTOP | BS_AUTOCHECKBOX | BS_NOTIFY,
                                 0, kCheckId, {kCheckLeft, kCheckTop, kCheckWidth, kCheckHeight});

  // A 1-pixel lowered edge and a pixel of space around the page.
  Panel1 = CreateChild(
      frm_ShowInfoUpdate, kPanelClass, L"", kPanel, WS_EX_CONTROLPARENT | WS_EX_STATICEDGE, 0,
      {0, 0, width, std::max(0, height - kPanelBottomHeight - kPanel2Height)}, this);
  PageText = CreateChild(Panel1, richEdit, L"",
                         WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0,
                         kPageId, {1, 1, 0, 0});
  SendMessageW(PageText, EM_SETTEXTMODE, TM_PLAINTEXT, 0);
  SendMessageW(PageText, EM_EXLIMITTEXT, 0, static_cast<LPARAM>(kMaxPageSize));
  SendMessageW(PageText, EM_AUTOURLDETECT, FALSE, 0);
  SendMessageW(PageText, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(4, 4));
  SetWindowSubclass(PageText, &PageKeys, 0, 0);

  for (HWND control : {btn_OK, btn_Cancel, btn_OpenInBrowser, chk_FutureUpdate, PageText})
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // The panels were made at their size, before their controls: these take their places now.
  Panel_BottomResize(Panel_Bottom);
  PlacePage();
}

LRESULT CALLBACK Tfrm_ShowInfoUpdate::FormProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
  Tfrm_ShowInfoUpdate* self = FormOf(window);
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->OnFormMessage(message, wParam, lParam);
}

LRESULT CALLBACK Tfrm_ShowInfoUpdate::PanelProc(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  Tfrm_ShowInfoUpdate* self = FormOf(window);
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
      // The controls report to their panel; the form handles them.
      return SendMessageW(self->frm_ShowInfoUpdate, message, wParam, lParam);
    case WM_SIZE:
      if (window == self->Panel_Bottom) self->Panel_BottomResize(window);
      if (window == self->Panel1) self->PlacePage();
      return 0;
    case WM_SETCURSOR: {
      // The buttons show a hand.
      const auto over = reinterpret_cast<HWND>(wParam);
      if (LOWORD(lParam) == HTCLIENT &&
          (over == self->btn_OK || over == self->btn_Cancel || over == self->btn_OpenInBrowser)) {
        SetCursor(SystemCursor(IDC_HAND));
        return TRUE;
      }
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Tfrm_ShowInfoUpdate::OnFormMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND const window = frm_ShowInfoUpdate;
  switch (message) {
    case WM_SIZE:
      LayOut(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_GETMINMAXINFO: {
      // Any size, as small as the frame: the controls are clipped then, as the panels allow.
      RECT frame{0, 0, 0, 0};
      AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
      return 0;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if (code == BN_SETFOCUS || code == BN_KILLFOCUS || code == EN_SETFOCUS ||
          code == EN_KILLFOCUS) {
        // Looked at once the focus has settled.
        PostMessageW(window, kFocusMoved, 0, 0);
        return 0;
      }
      if (code != BN_CLICKED) return 0;
      if (id == IDOK) Close(mrOk);
      if (id == IDCANCEL) Close(mrCancel);
      if (id == kOpenId) OpenInBrowser();
      return 0;
    }
    case DM_GETDEFID:
      return MAKELRESULT(GetDlgCtrlID(DefaultButton()), DC_HASDEFID);
    case kFocusMoved:
      ShowDefaultButton();
      return 0;
    case kPageArrived:
      if (fetch_) {
        std::string text;
        {
          const std::lock_guard lock(fetch_->mutex);
          if (!fetch_->done) return 0;
          text = std::move(fetch_->text);
        }
        fetch_.reset();
        ShowText(text);
      }
      return 0;
    case WM_ACTIVATE:
      // The focus leaves with the form and comes back to the control that had it.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window, focus)) focusWhenInactive_ = focus;
      } else {
        HWND focus = focusWhenInactive_;
        const bool usable =
            focus != nullptr && IsWindow(focus) && IsWindowVisible(focus) && IsWindowEnabled(focus);
        SetFocus(usable ? focus : btn_OK);
      }
      return 0;
    case WM_CLOSE:
      // Alt+F4, the task bar's menu, a program's request: the same as Cancel. The form is kept
      // for the next showing.
      Close(mrCancel);
      return 0;
    case WM_DESTROY:
      Close(mrCancel);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void Tfrm_ShowInfoUpdate::LayOut(int clientWidth, int clientHeight) {
  if (Panel_Bottom == nullptr || Panel2 == nullptr || Panel1 == nullptr) return;
  // Docked from the bottom up; the page's panel takes what is left.
  const int bottomTop = clientHeight - kPanelBottomHeight;
  const int panel2Top = bottomTop - kPanel2Height;
  HDWP places = BeginDeferWindowPos(3);
  auto place = [&](HWND panel, int top, int height) {
    if (places != nullptr)
      places = DeferWindowPos(places, panel, nullptr, 0, top, clientWidth, height,
                              SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(Panel_Bottom, bottomTop, kPanelBottomHeight);
  place(Panel2, panel2Top, kPanel2Height);
  place(Panel1, 0, std::max(0, panel2Top));
  if (places != nullptr) EndDeferWindowPos(places);
}

void Tfrm_ShowInfoUpdate::PlacePage() {
  if (PageText == nullptr) return;
  RECT client{};
  GetClientRect(Panel1, &client);
  MoveWindow(PageText, 1, 1, std::max(0, static_cast<int>(client.right) - 2),
             std::max(0, static_cast<int>(client.bottom) - 2), TRUE);
}

void Tfrm_ShowInfoUpdate::Panel_BottomResize(HWND) {
  if (btn_OK == nullptr || btn_Cancel == nullptr || btn_OpenInBrowser == nullptr) return;
  RECT panel{};
  GetClientRect(Panel_Bottom, &panel);
  auto width = [](HWND button) {
    RECT r{};
    GetWindowRect(button, &r);
    return static_cast<int>(r.right - r.left);
  };
  const TButtonPlaces places = ::PlaceButtons(panel.right, width(btn_OK), width(btn_Cancel));
  for (const auto& [button, left] :
       {std::pair{btn_OK, places.okLeft}, std::pair{btn_Cancel, places.cancelLeft}}) {
    SetWindowPos(button, nullptr, left, kButtonTop, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  const bool room = places.okLeft >= kOpenLeft + kOpenWidth + kOpenLeft;
  ShowWindow(btn_OpenInBrowser, room ? SW_SHOWNA : SW_HIDE);
}

HWND Tfrm_ShowInfoUpdate::DefaultButton() const {
  HWND focus = GetFocus();
  return focus == btn_Cancel || focus == btn_OpenInBrowser ? focus : btn_OK;
}

void Tfrm_ShowInfoUpdate::ShowDefaultButton() {
  HWND const defaultButton = DefaultButton();
  for (HWND button : {btn_OK, btn_Cancel, btn_OpenInBrowser}) {
    const auto style = static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE));
    const DWORD type = button == defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    if ((style & BS_TYPEMASK) != type)
      SendMessageW(button, BM_SETSTYLE, (style & 0xFFFF & ~BS_TYPEMASK) | type, TRUE);
  }
}

void Tfrm_ShowInfoUpdate::ShowText(const std::string& utf8) {
  std::string withReturns;
  withReturns.reserve(utf8.size());
  for (const char c : utf8) {
    if (c == '\n') withReturns += '\r';
    withReturns += c;
  }
  const std::wstring text = Wide(withReturns);
  TStreamSource source{reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)};
  EDITSTREAM stream{};
  stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
  stream.pfnCallback = &ReadStream;
  SendMessageW(PageText, EM_STREAMIN, SF_TEXT | SF_UNICODE, reinterpret_cast<LPARAM>(&stream));
  SendMessageW(PageText, EM_SETSEL, 0, 0);
  SendMessageW(PageText, WM_VSCROLL, SB_TOP, 0);
}

void Tfrm_ShowInfoUpdate::StartFetch(const std::string& url) {
  if (fetch_) fetch_->stop = true;
  fetch_.reset();
  if (!IsWebAddress(url)) return;
  platform::HttpRequest request = PageRequest(url);
  if (settings_ != nullptr) {
    request.connectTimeoutSeconds = settings_->ConnectTimeout();
    request.stallTimeoutSeconds = settings_->StallTimeout();
    request.deadlineSeconds = settings_->PageDeadline();
    request.certificateAuthorities = settings_->CertificateAuthorities();
  } else {
    request.deadlineSeconds = 30;
  }
  auto fetch = std::make_shared<TPageFetch>();
  // The worker ends on its own, within the request's time limits; a showing that closes before
  // then does not wait for it, and its result is dropped.
  try {
    std::thread([fetch, request, form = frm_ShowInfoUpdate] {
      std::string text = FetchedText(request, fetch->stop);
      {
        const std::lock_guard lock(fetch->mutex);
        fetch->text = std::move(text);
        fetch->done = true;
      }
      if (!fetch->stop) PostMessageW(form, kPageArrived, 0, 0);
    }).detach();
  } catch (const std::system_error&) {
    ShowText("The page could not be loaded: no thread could be started for it.");
    return;
  }
  fetch_ = std::move(fetch);
}

bool Tfrm_ShowInfoUpdate::OpenInBrowser() {
  if (!IsWebAddress(pageUrl_) || !OpenPage) return false;
  return OpenPage(ShellSafeUrl(pageUrl_));
}

void Tfrm_ShowInfoUpdate::Close(TModalResult result) {
  if (!showing_ || modalResult_ != mrNone) return;
  modalResult_ = result;
}

bool Tfrm_ShowInfoUpdate::Execute(const std::string& url, const TInfoCaption& captions,
                                  bool& checkForUpdate) {
  if (showing_) return false;  // already showing
  HWND const window = frm_ShowInfoUpdate;

  SendMessageW(chk_FutureUpdate, BM_SETCHECK, checkForUpdate ? BST_CHECKED : BST_UNCHECKED, 0);
  SetWindowTextW(window, Wide(captions.Title()).c_str());
  // "&" marks the accelerator, as the system's controls read it.
  SetWindowTextW(btn_OK, Wide(captions.OkButton()).c_str());
  SetWindowTextW(btn_Cancel, Wide(captions.CancelButton()).c_str());
  SetWindowTextW(chk_FutureUpdate, Wide(captions.CheckForUpdate()).c_str());
  pageUrl_ = IsWebAddress(url) ? url : std::string();
  EnableWindow(btn_OpenInBrowser, !pageUrl_.empty());
  ShowText("");
  StartFetch(url);

  // The window that was active owns the form meanwhile; it and the thread's other windows take
  // no input until the form closes.
  HWND owner = GetActiveWindow();
  if (owner == window) owner = nullptr;
  SetWindowLongPtrW(window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  modalResult_ = mrNone;
  showing_ = true;
  const std::vector<HWND> disabled = DisableOtherWindows(window);
  HHOOK const keys = SetWindowsHookExW(WH_GETMESSAGE, &DialogKeys, nullptr, GetCurrentThreadId());
  HWND const outerModal = std::exchange(tModalForm, window);

  // Whatever way the loop ends (a handler may throw), the host gets its windows back.
  struct Restore {
    Tfrm_ShowInfoUpdate& form;
    const std::vector<HWND>& disabled;
    HHOOK keys;
    HWND outerModal;
    HWND owner;
    ~Restore() {
      tModalForm = outerModal;
      if (keys != nullptr) UnhookWindowsHookEx(keys);
      // Enabled before the form hides, so that the owner is activated again.
      for (HWND w : disabled)
        EnableWindow(w, TRUE);
      SetWindowPos(form.frm_ShowInfoUpdate, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
      // An owner takes its owned windows with it when it is destroyed: the hidden form belongs
      // to no one until its next showing.
      SetWindowLongPtrW(form.frm_ShowInfoUpdate, GWLP_HWNDPARENT, 0);
      if (owner != nullptr && IsWindow(owner)) SetActiveWindow(owner);
      if (form.fetch_) form.fetch_->stop = true;
      form.fetch_.reset();
      form.showing_ = false;
    }
  } restore{*this, disabled, keys, outerModal, owner};

  Centre(window, owner);
  focusWhenInactive_ = btn_OK;
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(btn_OK);
  ShowDefaultButton();

  // The application's own loop: the host's timers and the ends of its programs are served as
  // ever. A quit request that comes meanwhile also closes the form.
  platform::TApplication& application = platform::Application();
  const bool terminatedBefore = application.Terminated();
  while (modalResult_ == mrNone) {
    application.HandleMessage();
    if (!terminatedBefore && application.Terminated()) Close(mrCancel);
  }
  checkForUpdate = SendMessageW(chk_FutureUpdate, BM_GETCHECK, 0, 0) == BST_CHECKED;
  return modalResult_ == mrOk;
}

void UseInfoDialog(TWebUpdate& webUpdate) {
  webUpdate.SetInfoDialogFactory([](TWebUpdate& owner) -> std::unique_ptr<TInfoDialog> {
    try {
      return std::make_unique<Tfrm_ShowInfoUpdate>(&owner);
    } catch (const std::runtime_error&) {
      return nullptr;  // no window can be made: a session without a desktop
    }
  });
}
