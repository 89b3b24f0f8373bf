// Built only by the toolkit guard's tests (tests/CMakeLists.txt), in the engine's context: the
// update component's include path, and platform/NoToolkit.h last, as every core file has it.
// Each test picks one stray include with a STRAY_* definition, and the file must then fail to
// compile; without one it must compile, so that a failure is the stray include's doing.

#if defined(STRAY_GTK)
#include <gtk/gtk.h>  // not on the engine's include path at all
#elif defined(STRAY_GTK_TOOLKIT)
#include "platform/gtk/GtkToolkit.h"  // names no GTK header itself
#elif defined(STRAY_INFO_DIALOG)
#include "webupdate/info/WebUpdateInfo.h"  // the dialog's portable face, no GTK in it
#elif defined(STRAY_INFO_DIALOG_GTK)
#include "webupdate/info/InfoDialogGtk.h"  // the GTK form, which includes GTK
#endif

#include "webupdate/Transfer.h"
#include "webupdate/WebUpdate.h"

#include "platform/NoToolkit.h"  // last: it checks every include above

// Something of the engine in use, so that the control compiles real code.
bool StrayToolkitIncludeUsesTheEngine() {
  TWebUpdate webUpdate(nullptr);
  return webupdate::SplitURL(webUpdate.ProductInfo()->URL()).host.empty();
}
