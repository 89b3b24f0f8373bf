#pragma once
// The update information dialog's form on GTK 3, with the page in a WebKitGTK browser. The
// layout and what the dialog does are in WebUpdateInfo.h.

#include <gtk/gtk.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "webupdate/WebUpdate.h"

// UI side: core code that includes this fails (platform/NoToolkit.h).
#define ORVO_UI_HEADER

struct TInfoPage;

class Tfrm_ShowInfoUpdate : public TInfoDialog {
 public:
  enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

  // Builds the hidden form; GTK must have a display.
  Tfrm_ShowInfoUpdate();
  ~Tfrm_ShowInfoUpdate() override;
  Tfrm_ShowInfoUpdate(const Tfrm_ShowInfoUpdate&) = delete;
  Tfrm_ShowInfoUpdate& operator=(const Tfrm_ShowInfoUpdate&) = delete;

  // Loads `url` (http and https only), shows the form modally and waits in a nested main loop,
  // so the host's timers and other sources keep running. True only for OK.
  bool Execute(const std::string& url, const TInfoCaption& captions, bool& checkForUpdate) override;

  // Places the buttons for the panel's current width: the pair centred, 3 pixels apart.
  void Panel_BottomResize(GtkWidget* Sender);

  // The top-level window and its controls; the window owns them.
  GtkWidget* const frm_ShowInfoUpdate;
  GtkWidget* Panel_Bottom = nullptr;
  GtkWidget* Panel2 = nullptr;
  GtkWidget* chk_FutureUpdate = nullptr;
  GtkWidget* btn_OK = nullptr;
  GtkWidget* btn_Cancel = nullptr;
  GtkWidget* Panel1 = nullptr;
  GtkWidget* WebBrowser = nullptr;  // a WebKitWebView

 private:
  // The same for the width the panel is being given (while it is laid out, the width it had
  // before may still be what the panel reports).
  void PlaceButtons(GtkWidget* panel, int panelWidth);
  void Close(TModalResult result);
  // Tab and Shift+Tab: the focus goes on to the next of OK, Cancel, the check box and the page,
  // round and round. False when none of them takes it.
  bool MoveFocus(bool forward);

  TModalResult modalResult_ = mrNone;
  std::uint32_t tabPressTime_ = 0;              // the Tab press being served
  std::array<std::uint32_t, 8> tabMoves_ = {};  // the last Tab presses that moved the focus
  std::size_t nextTabMove_ = 0;
  GMainLoop* loop_ = nullptr;  // while Execute runs
  std::unique_ptr<TInfoPage> infoPage_;
};

// A caption with "&" marking the accelerator, as a GTK mnemonic label: "&" becomes "_", "&&" a
// literal "&", and a literal "_" is doubled.
[[nodiscard]] std::string MnemonicLabel(std::string_view caption);
