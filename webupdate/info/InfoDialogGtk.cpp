// The update information dialog on GTK 3 and WebKitGTK.

#include "webupdate/info/InfoDialogGtk.h"

#include <glib/gstdio.h>  // os-call-ok: GLib is this GTK form's toolkit (the page's folder)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>

#include "platform/gtk/GtkSupport.h"
#include "webupdate/info/WebUpdateInfo.h"

using platform::gtk::As;
using platform::gtk::Connect;
// The layout, the page's size limit and the web-address rule, as every system's form has them.
using namespace webupdate::info;

namespace {

// Sizes are in pixels, fonts included, so the screen's resolution setting changes nothing.
// Panel1's frame is a 1-pixel lowered edge and 1 pixel of space; the buttons and the check box
// give up the theme's padding and minimum sizes so that they fit their fixed boxes.
constexpr const char* kStyle = R"css(
* { font-family: "MS Sans Serif"; font-size: 11px; }
#Panel1 { border: 1px solid; border-color: #a0a0a0 #ffffff #ffffff #a0a0a0; padding: 1px; }
#Panel2 { border: 1px solid #646464; }
button { min-width: 0; min-height: 0; padding: 0 4px; }
checkbutton { min-height: 0; padding: 0; }
checkbutton check { min-width: 13px; min-height: 13px; margin: 0 4px 0 0; }
)css";

// A style provider applies only to the widget it is given to, so the dialog's own style goes
// to each of its widgets, internal children included, and nowhere else in the host.
void ApplyStyle(GtkWidget* widget, GtkStyleProvider* provider) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), provider,
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        As<GtkContainer>(widget),
        +[](GtkWidget* child, gpointer p) { ApplyStyle(child, As<GtkStyleProvider>(p)); },
        provider);
  }
}

GtkWidget* Panel(const char* name) {
  GtkWidget* panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(panel, name);
  return panel;
}

// A container that places its children at fixed points and, unlike GtkFixed, does not ask for
// room to hold them: the dialog can be made narrower than its buttons, which are then clipped.
GtkWidget* FreeLayout() {
  return gtk_layout_new(nullptr, nullptr);
}

// A button of a fixed size whose caption is a mnemonic label; a long caption is cut short rather
// than widening the button.
GtkWidget* FixedSizeButton(GtkWidget* button, int width, int height, float captionAlign) {
  GtkWidget* caption = gtk_label_new(nullptr);
  gtk_label_set_use_underline(As<GtkLabel>(caption), TRUE);
  gtk_label_set_ellipsize(As<GtkLabel>(caption), PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(As<GtkLabel>(caption), captionAlign);
  gtk_container_add(As<GtkContainer>(button), caption);
  gtk_widget_set_size_request(button, width, height);
  return button;
}

void SetCaption(GtkWidget* button, const std::string& caption) {
  gtk_label_set_text_with_mnemonic(As<GtkLabel>(gtk_bin_get_child(As<GtkBin>(button))),
                                   MnemonicLabel(caption).c_str());
}

void SetHandCursor(GtkWidget* button) {
  Connect(
      button, "realize",
      +[](GtkWidget* widget, gpointer) {
        GdkCursor* hand = gdk_cursor_new_from_name(gtk_widget_get_display(widget), "pointer");
        gdk_window_set_cursor(gtk_button_get_event_window(As<GtkButton>(widget)), hand);
        if (hand) g_object_unref(hand);
      },
      nullptr);
}

bool IsDocumentType(std::string_view type) {
  return type == "text/html" || type == "application/xhtml+xml" || type == "text/plain";
}

}  // namespace

// The info page that the dialog shows. A server may give it a type that the browser would not
// show (nginx serves ".tags" files as application/octet-stream); the browser then fetches it as a
// download into a private folder, and it is shown from there, as HTML at its own address. Only
// the page the component asked for is treated so: any other response that is no document is
// dropped, and nothing is ever downloaded for the user.
struct TInfoPage {
  TInfoPage() = default;
  ~TInfoPage() { StopFetch(); }
  TInfoPage(const TInfoPage&) = delete;
  TInfoPage& operator=(const TInfoPage&) = delete;
  void StopFetch();

  WebKitWebView* view = nullptr;
  std::string uri;          // as the browser spells it, while the dialog shows it
  bool fetchAsked = false;  // the next download to start is the page's
  WebKitDownload* fetch = nullptr;
  bool fetchFailed = false;
  bool fetchDone = false;
  std::string folder;  // the fetch's own, while it lasts
};

namespace {

bool IsTheInfoPage(const TInfoPage& page, WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  return !page.uri.empty() &&
         webkit_response_policy_decision_is_main_frame_main_resource(decision) &&
         page.uri == webkit_uri_response_get_uri(response);
}

gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer data) {
  bool allowed = false;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          As<WebKitNavigationPolicyDecision>(decision));
      const std::string_view uri =
          webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      allowed = IsWebAddress(uri) || uri == "about:blank";  // the empty page of a bad URL
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      break;  // no new windows
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A page or frame is shown only when it is a document; anything else, which the browser
      // might otherwise offer to download, is dropped, unless it is the info page itself.
      auto* responseDecision = As<WebKitResponsePolicyDecision>(decision);
      const char* mimeType = webkit_uri_response_get_mime_type(
          webkit_response_policy_decision_get_response(responseDecision));
      allowed = mimeType != nullptr && IsDocumentType(mimeType);
      auto* page = static_cast<TInfoPage*>(data);
      if (!allowed && IsTheInfoPage(*page, responseDecision)) {
        page->fetchAsked = true;
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      break;
    }
  }
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* page = static_cast<TInfoPage*>(data);
  if (!page->fetchAsked || webkit_download_get_web_view(download) != page->view) {
    webkit_download_cancel(download);
    return;
  }
  page->fetchAsked = false;
  page->StopFetch();
  page->fetch = As<WebKitDownload>(g_object_ref(download));
  page->fetchFailed = false;
  page->fetchDone = false;
  Connect(
      download, "decide-destination",
      +[](WebKitDownload* fetch, gchar*, gpointer p) -> gboolean {
        auto* self = static_cast<TInfoPage*>(p);
        gchar* folder = g_dir_make_tmp("orvo-info-XXXXXX", nullptr);
        if (folder == nullptr) {
          webkit_download_cancel(fetch);
          return TRUE;
        }
        self->folder = folder;
        g_free(folder);
        gchar* file = g_filename_to_uri((self->folder + "/page").c_str(), nullptr, nullptr);
        webkit_download_set_destination(fetch, file);
        g_free(file);
        return TRUE;
      },
      page);
  Connect(
      download, "received-data",
      +[](WebKitDownload* fetch, guint64, gpointer) {
        if (webkit_download_get_received_data_length(fetch) > kMaxPageSize)
          webkit_download_cancel(fetch);
      },
      page);
  Connect(
      download, "failed",
      +[](WebKitDownload*, GError*, gpointer p) { static_cast<TInfoPage*>(p)->fetchFailed = true; },
      page);
  Connect(
      download, "finished",
      +[](WebKitDownload*, gpointer p) {
        auto* self = static_cast<TInfoPage*>(p);
        self->fetchDone = true;
        gchar* contents = nullptr;
        gsize length = 0;
        if (!self->fetchFailed &&
            g_file_get_contents((self->folder + "/page").c_str(), &contents, &length, nullptr)) {
          // No encoding given: UTF-8, in which the publisher tool writes its pages.
          GBytes* bytes = g_bytes_new_take(contents, length);
          webkit_web_view_load_bytes(self->view, bytes, "text/html", nullptr, self->uri.c_str());
          g_bytes_unref(bytes);
        }
        self->StopFetch();
      },
      page);
}

// A browser for one page: nothing stored on disk, no scripts, no windows, downloads or menus.
GtkWidget* InfoBrowser(TInfoPage& page) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);  // the view keeps it
  page.view = As<WebKitWebView>(view);
  Connect(context, "download-started", &OnDownloadStarted, &page);

  WebKitSettings* settings = webkit_web_view_get_settings(As<WebKitWebView>(view));
  webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A static page needs no GPU; this also spares hosts without working GL.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  Connect(view, "decide-policy", &DecidePolicy, &page);
  Connect(
      view, "context-menu",
      +[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
          gpointer) -> gboolean { return TRUE; },
      nullptr);
  return view;
}

bool IsEnter(guint key) {
  return key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
}

}  // namespace

void TInfoPage::StopFetch() {
  if (fetch != nullptr) {
    g_signal_handlers_disconnect_by_data(fetch, this);
    if (!fetchDone) webkit_download_cancel(fetch);
    g_object_unref(fetch);
    fetch = nullptr;
  }
  if (!folder.empty()) {
    // The page, or what the browser keeps of it while it arrives.
    if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
      while (const gchar* name = g_dir_read_name(dir))
        g_remove((folder + "/" + name).c_str());
      g_dir_close(dir);
    }
    g_rmdir(folder.c_str());
    folder.clear();
  }
}

std::string MnemonicLabel(std::string_view caption) {
  std::string label;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    const char c = caption[i];
    if (c == '_') {
      label += "__";
    } else if (c != '&') {
      label += c;
    } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
      label += '&';
      ++i;
    } else if (i + 1 < caption.size()) {
      label += '_';
    }  // a lone "&" at the end marks nothing
  }
  return label;
}

Tfrm_ShowInfoUpdate::Tfrm_ShowInfoUpdate()
    : frm_ShowInfoUpdate(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      infoPage_(std::make_unique<TInfoPage>()) {
  GtkWindow* window = As<GtkWindow>(frm_ShowInfoUpdate);
  gtk_widget_set_name(frm_ShowInfoUpdate, "frm_ShowInfoUpdate");
  gtk_window_set_title(window, "WebUpdate");
  gtk_window_set_default_size(window, kClientWidth, kClientHeight);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_deletable(window, FALSE);

  GtkWidget* client = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(As<GtkContainer>(frm_ShowInfoUpdate), client);

  Panel_Bottom = FreeLayout();
  gtk_widget_set_name(Panel_Bottom, "Panel_Bottom");
  gtk_widget_set_size_request(Panel_Bottom, -1, kPanelBottomHeight);
  btn_OK = FixedSizeButton(gtk_button_new(), kButtonWidth, kButtonHeight, 0.5f);
  btn_Cancel = FixedSizeButton(gtk_button_new(), kButtonWidth, kButtonHeight, 0.5f);
  for (GtkWidget* button : {btn_OK, btn_Cancel}) {
    SetHandCursor(button);
    gtk_layout_put(As<GtkLayout>(Panel_Bottom), button, 0, kButtonTop);
  }

  Panel2 = Panel("Panel2");
  gtk_widget_set_size_request(Panel2, -1, kPanel2Height);
  GtkWidget* panel2Client = FreeLayout();
  gtk_box_pack_start(As<GtkBox>(Panel2), panel2Client, TRUE, TRUE, 0);
  chk_FutureUpdate = FixedSizeButton(gtk_check_button_new(), kCheckWidth, kCheckHeight, 0.0f);
  gtk_layout_put(As<GtkLayout>(panel2Client), chk_FutureUpdate, kCheckLeft, kCheckTop);

  Panel1 = Panel("Panel1");
  WebBrowser = InfoBrowser(*infoPage_);
  gtk_box_pack_start(As<GtkBox>(Panel1), WebBrowser, TRUE, TRUE, 0);

  gtk_box_pack_start(As<GtkBox>(client), Panel1, TRUE, TRUE, 0);
  gtk_box_pack_start(As<GtkBox>(client), Panel2, FALSE, FALSE, 0);
  gtk_box_pack_start(As<GtkBox>(client), Panel_Bottom, FALSE, FALSE, 0);

  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, kStyle, -1, nullptr);
  ApplyStyle(frm_ShowInfoUpdate, As<GtkStyleProvider>(style));
  g_object_unref(style);

  // Enter presses the focused button, else the default one, OK (on the check box too, which
  // would otherwise tick it); Escape presses Cancel wherever the focus is.
  gtk_widget_set_can_default(btn_OK, TRUE);
  gtk_window_set_default(window, btn_OK);
  GtkAccelGroup* keys = gtk_accel_group_new();
  gtk_window_add_accel_group(window, keys);
  gtk_widget_add_accelerator(btn_Cancel, "clicked", keys, GDK_KEY_Escape, GdkModifierType{},
                             GtkAccelFlags{});
  g_object_unref(keys);
  Connect(
      chk_FutureUpdate, "key-press-event",
      +[](GtkWidget* check, GdkEventKey* event, gpointer) -> gboolean {
        if (!IsEnter(event->keyval)) return FALSE;
        gtk_window_activate_default(As<GtkWindow>(gtk_widget_get_toplevel(check)));
        return TRUE;
      },
      nullptr);

  // Tab and Shift+Tab go round OK, Cancel, the check box and the page, in this order (GTK's own
  // order would follow the panels from the top); arrow keys keep GTK's moves. The page hands a
  // Tab that it did not use back to the window, now and then after the window has moved the
  // focus for that very press already, even after later presses: a press that moved the focus
  // is not taken again.
  Connect(
      frm_ShowInfoUpdate, "key-press-event",
      +[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
        auto* self = static_cast<Tfrm_ShowInfoUpdate*>(data);
        if (event->keyval != GDK_KEY_Tab && event->keyval != GDK_KEY_ISO_Left_Tab &&
            event->keyval != GDK_KEY_KP_Tab) {
          return FALSE;
        }
        const auto& moves = self->tabMoves_;
        if (event->time != GDK_CURRENT_TIME &&
            std::find(moves.begin(), moves.end(), event->time) != moves.end()) {
          return TRUE;
        }
        self->tabPressTime_ = event->time;
        return FALSE;  // on to the focused widget, then to the window's own key bindings
      },
      this);
  Connect(
      frm_ShowInfoUpdate, "focus",
      +[](GtkWidget*, GtkDirectionType direction, gpointer self) -> gboolean {
        if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
        return static_cast<Tfrm_ShowInfoUpdate*>(self)->MoveFocus(direction == GTK_DIR_TAB_FORWARD);
      },
      this);
  Connect(
      btn_OK, "clicked",
      +[](GtkButton*, gpointer self) { static_cast<Tfrm_ShowInfoUpdate*>(self)->Close(mrOk); },
      this);
  Connect(
      btn_Cancel, "clicked",
      +[](GtkButton*, gpointer self) { static_cast<Tfrm_ShowInfoUpdate*>(self)->Close(mrCancel); },
      this);
  // A close request from the window manager (there is no close button, but Alt+F4, say) cancels.
  Connect(
      frm_ShowInfoUpdate, "delete-event",
      +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<Tfrm_ShowInfoUpdate*>(self)->Close(mrCancel);
        return TRUE;  // hidden, not destroyed: the form is kept for the next showing
      },
      this);
  Connect(
      Panel_Bottom, "size-allocate",
      +[](GtkWidget* panel, GdkRectangle* allocation, gpointer self) {
        static_cast<Tfrm_ShowInfoUpdate*>(self)->PlaceButtons(panel, allocation->width);
      },
      this);

  gtk_widget_show_all(client);
  // A sizeable frame with a title and nothing else: no window menu, no minimise, maximise or
  // close button. The hints need the X window, hence the realize first.
  gtk_widget_realize(frm_ShowInfoUpdate);
  GdkWindow* native = gtk_widget_get_window(frm_ShowInfoUpdate);
  gdk_window_set_decorations(
      native, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_RESIZEH | GDK_DECOR_TITLE));
  gdk_window_set_functions(native, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_RESIZE));
}

Tfrm_ShowInfoUpdate::~Tfrm_ShowInfoUpdate() {
  // The browser may outlive the window for a while; it calls nothing of ours any more.
  infoPage_->StopFetch();
  g_signal_handlers_disconnect_by_data(infoPage_->view, infoPage_.get());
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(infoPage_->view),
                                       infoPage_.get());
  gtk_widget_destroy(frm_ShowInfoUpdate);
}

void Tfrm_ShowInfoUpdate::Panel_BottomResize(GtkWidget* Sender) {
  PlaceButtons(Sender, gtk_widget_get_allocated_width(Panel_Bottom));
}

void Tfrm_ShowInfoUpdate::PlaceButtons(GtkWidget*, int panelWidth) {
  auto width = [](GtkWidget* widget) { return gtk_widget_get_allocated_width(widget); };
  const TButtonPlaces places = ::PlaceButtons(panelWidth, width(btn_OK), width(btn_Cancel));
  for (const auto& [button, left] :
       {std::pair{btn_OK, places.okLeft}, std::pair{btn_Cancel, places.cancelLeft}}) {
    GtkAllocation place{};
    gtk_widget_get_allocation(button, &place);
    int stored = 0;
    gtk_container_child_get(As<GtkContainer>(Panel_Bottom), button, "x", &stored, nullptr);
    // A move asks for another layout round, which comes back here: only real changes move.
    if (stored == left && place.x == left) continue;
    // The layout has placed its children in this round already and would only use the new
    // place in the next one, so the button goes there at once as well.
    gtk_layout_move(As<GtkLayout>(Panel_Bottom), button, left, kButtonTop);
    place.x = left;
    gtk_widget_size_allocate(button, &place);
  }
}

bool Tfrm_ShowInfoUpdate::Execute(const std::string& url, const TInfoCaption& captions,
                                  bool& checkForUpdate) {
  if (loop_ != nullptr) return false;  // already showing

  gtk_toggle_button_set_active(As<GtkToggleButton>(chk_FutureUpdate), checkForUpdate);
  gtk_window_set_title(As<GtkWindow>(frm_ShowInfoUpdate), captions.Title().c_str());
  SetCaption(btn_OK, captions.OkButton());
  SetCaption(btn_Cancel, captions.CancelButton());
  SetCaption(chk_FutureUpdate, captions.CheckForUpdate());
  // The page loads while the form opens and goes on loading while it is open.
  auto* browser = As<WebKitWebView>(WebBrowser);
  infoPage_->StopFetch();
  infoPage_->fetchAsked = false;
  webkit_web_view_load_uri(browser, IsWebAddress(url) ? url.c_str() : "about:blank");
  const char* asked = webkit_web_view_get_uri(browser);
  infoPage_->uri = asked != nullptr ? asked : "";

  modalResult_ = mrNone;
  tabPressTime_ = 0;
  GtkWindow* window = As<GtkWindow>(frm_ShowInfoUpdate);
  gtk_window_set_modal(window, TRUE);  // the host's other windows take no input meanwhile
  gtk_window_set_focus(window, btn_OK);
  gtk_window_present(window);

  // The nested loop serves the default context, so the host's timers go on.
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;

  gtk_widget_hide(frm_ShowInfoUpdate);
  webkit_web_view_stop_loading(browser);
  infoPage_->StopFetch();
  infoPage_->uri.clear();
  checkForUpdate = gtk_toggle_button_get_active(As<GtkToggleButton>(chk_FutureUpdate));
  return modalResult_ == mrOk;
}

bool Tfrm_ShowInfoUpdate::MoveFocus(bool forward) {
  GtkWidget* const stops[] = {btn_OK, btn_Cancel, chk_FutureUpdate, WebBrowser};
  constexpr int kStops = 4;
  GtkWidget* focus = gtk_window_get_focus(As<GtkWindow>(frm_ShowInfoUpdate));
  int current = -1;
  bool within = false;  // the focus is on a part of the stop (a dialog of the page's, say)
  for (int i = 0; i < kStops; ++i) {
    if (focus == stops[i] || (focus != nullptr && gtk_widget_is_ancestor(focus, stops[i]))) {
      current = i;
      within = focus != stops[i];
    }
  }
  const std::uint32_t pressTime = tabPressTime_;
  const bool byKey = pressTime != 0;
  tabPressTime_ = 0;
  const GtkDirectionType direction = forward ? GTK_DIR_TAB_FORWARD : GTK_DIR_TAB_BACKWARD;
  // The stop itself first when it has pieces of its own, or when GTK asks the window for a focus
  // (as it opens) while the stop holds it only nominally.
  bool moved =
      current >= 0 && (within || !byKey) && gtk_widget_child_focus(stops[current], direction);
  int next = current >= 0 ? current : forward ? kStops - 1 : 0;
  for (int tried = 0; !moved && tried < kStops; ++tried) {
    next = (next + (forward ? 1 : kStops - 1)) % kStops;
    moved = gtk_widget_child_focus(stops[next], direction);
  }
  if (moved && byKey) {
    tabMoves_[nextTabMove_] = pressTime;
    nextTabMove_ = (nextTabMove_ + 1) % tabMoves_.size();
  }
  return moved;
}

void Tfrm_ShowInfoUpdate::Close(TModalResult result) {
  if (loop_ == nullptr) return;
  modalResult_ = result;
  g_main_loop_quit(loop_);
}

void UseInfoDialog(TWebUpdate& webUpdate) {
  webUpdate.SetInfoDialogFactory([](TWebUpdate&) -> std::unique_ptr<TInfoDialog> {
    if (gdk_display_get_default() == nullptr) return nullptr;  // GTK has no display
    return std::make_unique<Tfrm_ShowInfoUpdate>();
  });
}
