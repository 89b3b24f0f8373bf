// Exits 0 when the GTK toolkit can be made in this process's environment, 1 when not.

#include "platform/gtk/GtkToolkit.h"

int main() {
  return platform::CreateGtkToolkit() ? 0 : 1;
}
