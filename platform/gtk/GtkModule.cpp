// The entry point of the GTK module (see platform/ToolkitLoader.h).
#include "platform/gtk/GtkToolkit.h"

extern "C" __attribute__((visibility("default"))) platform::TToolkit* OrvoCreateToolkit() {
  return platform::CreateGtkToolkit().release();
}
