#include "platform/gtk/GtkToolkit.h"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/ProgramToolkit.h"
#include "platform/gtk/GtkSplashWindow.h"
#include "platform/gtk/GtkSupport.h"

namespace platform {
namespace {

class GtkToolkit : public TToolkit {
 public:
  bool Windowed() const override { return true; }

  std::unique_ptr<TNativeWindow> CreateSplashWindow() override { return gtk::CreateSplashWindow(); }

  TScreenSize Screen() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return {};
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    return {geometry.width, geometry.height};
  }

  void ShowErrorBox(const std::string& title, const std::string& message) override {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(gtk::As<GtkWindow>(dialog), title.c_str());
    gtk_window_set_position(gtk::As<GtkWindow>(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(gtk::As<GtkDialog>(dialog));
    gtk_widget_destroy(dialog);
  }
};

}  // namespace

std::unique_ptr<TToolkit> CreateLinkedToolkit() {
  return CreateGtkToolkit();
}

std::unique_ptr<TToolkit> CreateGtkToolkit() {
  const char* headless = getenv("ORVO_HEADLESS");
  if (headless != nullptr && std::string_view(headless) == "1") return nullptr;
  // The splash places itself, which Wayland does not allow; XWayland does.
  gdk_set_allowed_backends("x11");
  // Everything is drawn with cairo in memory; loading a GL driver would only cost time (tens of
  // milliseconds with Mesa). A setting of the user's own wins. GDK reads it when it starts.
  const bool userGl = g_getenv("GDK_GL") != nullptr;
  if (!userGl) g_setenv("GDK_GL", "disable", TRUE);
  // GDK takes the startup notification's id out of the environment for itself.
  const char* startupId = g_getenv("DESKTOP_STARTUP_ID");
  const std::optional<std::string> givenStartupId =
      startupId != nullptr ? std::optional<std::string>(startupId) : std::nullopt;
  // gtk_init would end the process when no display opens.
  const bool opened = gtk_init_check(nullptr, nullptr);
  // The programs the launcher starts get the environment it was given, not the toolkit's.
  if (!userGl) g_unsetenv("GDK_GL");
  if (givenStartupId) g_setenv("DESKTOP_STARTUP_ID", givenStartupId->c_str(), TRUE);
  if (!opened) return nullptr;
  return std::make_unique<GtkToolkit>();
}

}  // namespace platform
