// The demo's main program, "Orvo Command": it shows that it runs and which version it is. With a
// display it opens a small window for a few seconds; without one it prints one line. Its
// version is also in its packaging metadata, which the launcher reads.

#include <gtk/gtk.h>

#include <cstdio>

#ifndef ORVO_DEMO_VERSION
#error "ORVO_DEMO_VERSION must be defined"
#endif

int main(int argc, char** argv) {
  const char* const text = "Orvo Command " ORVO_DEMO_VERSION " is running";
  std::printf("%s\n", text);
  std::fflush(stdout);
  if (!gtk_init_check(&argc, &argv)) return 0;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Orvo Command " ORVO_DEMO_VERSION);
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 120);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new(text));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  g_timeout_add_seconds(
      4,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}
