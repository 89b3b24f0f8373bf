// Built only by the WebUpdateSeesNoToolkit test, which expects this file to fail to compile:
// the update component's include path must not reach the UI toolkit.
#include <gtk/gtk.h>

#include "webupdate/WebUpdate.h"
