#pragma once
// The update information dialog's form on Windows. The system offers no browser control that
// works everywhere the dialog runs, so the page is fetched as the component fetches it and its
// text is shown in a read-only rich edit control, with a button that opens the page in the
// user's browser. The layout and what the dialog does are in WebUpdateInfo.h.

#include <windows.h>  // os-call-ok: the dialog's form is Windows's own windows

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "webupdate/WebUpdate.h"

// UI side: core code that includes this fails (platform/NoToolkit.h).
#define ORVO_UI_HEADER

struct TPageFetch;

class Tfrm_ShowInfoUpdate : public TInfoDialog {
 public:
  enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

  // Builds the hidden form. `settings`, when given, lends the page's fetch its time-outs and
  // certificate authorities at every showing; it must outlive the form. Throws
  // std::runtime_error when the system makes no window (a session without a desktop).
  explicit Tfrm_ShowInfoUpdate(const TWebUpdate* settings = nullptr);
  ~Tfrm_ShowInfoUpdate() override;
  Tfrm_ShowInfoUpdate(const Tfrm_ShowInfoUpdate&) = delete;
  Tfrm_ShowInfoUpdate& operator=(const Tfrm_ShowInfoUpdate&) = delete;

  // Fetches `url` (http and https only) on a worker thread, shows the form modally and serves
  // the application's messages until it closes, so the host's timers keep running. The host's
  // other windows take no input meanwhile. True only for OK.
  bool Execute(const std::string& url, const TInfoCaption& captions, bool& checkForUpdate) override;

  // Places the buttons for the panel's current width: OK and Cancel centred, 3 pixels apart.
  void Panel_BottomResize(HWND Sender);

  // Hands the page being shown to OpenPage; false, and nothing opened, unless it is an http or
  // https address.
  bool OpenInBrowser();
  // Opens a web address in the user's browser; true when the system took it. The default asks
  // the shell to open it; tests put a recorder here.
  std::function<bool(const std::string& url)> OpenPage;

  // The top-level window and its controls; the window owns them.
  HWND const frm_ShowInfoUpdate;
  HWND Panel_Bottom = nullptr;
  HWND Panel2 = nullptr;
  HWND chk_FutureUpdate = nullptr;
  HWND btn_OK = nullptr;
  HWND btn_Cancel = nullptr;
  HWND btn_OpenInBrowser = nullptr;
  HWND Panel1 = nullptr;
  HWND PageText = nullptr;  // a read-only rich edit control, in the browser's place

 private:
  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnFormMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void BuildControls();
  void LayOut(int clientWidth, int clientHeight);
  void PlacePage();
  void Close(TModalResult result);
  void StartFetch(const std::string& url);
  void ShowText(const std::string& utf8);
  // The push button Enter presses: the focused one, else OK; it also looks like the default.
  HWND DefaultButton() const;
  void ShowDefaultButton();

  TModalResult modalResult_ = mrNone;
  bool showing_ = false;
  const TWebUpdate* settings_;
  std::string pageUrl_;  // the page of the current showing
  HFONT font_ = nullptr;
  HWND focusWhenInactive_ = nullptr;
  std::shared_ptr<TPageFetch> fetch_;  // the current showing's, shared with its worker
};
