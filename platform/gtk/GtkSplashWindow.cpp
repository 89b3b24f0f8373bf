#include "platform/gtk/GtkSplashWindow.h"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/gtk/GtkSupport.h"

namespace platform::gtk {
namespace {

// A horizontal run of pixels that show (alpha above 0) in one row of the picture.
struct TRun {
  int x = 0, y = 0, width = 0;
  bool operator==(const TRun&) const = default;
};

std::vector<TRun> VisibleRuns(const TBitmap32& picture) {
  std::vector<TRun> runs;
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint32_t* row = picture.Bits() + static_cast<std::size_t>(y) * picture.Width();
    for (int x = 0; x < picture.Width();) {
      if ((row[x] >> 24) == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < picture.Width() && (row[x] >> 24) != 0)
        ++x;
      runs.push_back({start, y, x - start});
    }
  }
  return runs;
}

class GtkSplashWindow : public TNativeWindow {
 public:
  // Our own reference keeps the widget valid even when GTK destroys it first (after another
  // client destroyed its X window).
  GtkSplashWindow()
      : widget_(As<GtkWidget>(g_object_ref(gtk_window_new(GTK_WINDOW_POPUP)))),
        screen_(gtk_widget_get_screen(widget_)) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen_);
    gtk_widget_set_visual(widget_, visual ? visual : gdk_screen_get_system_visual(screen_));
    gtk_widget_set_app_paintable(widget_, TRUE);
    gtk_window_set_decorated(AsGtkWindow(), FALSE);
    gtk_window_set_skip_taskbar_hint(AsGtkWindow(), TRUE);
    gtk_widget_add_events(widget_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    Connect(widget_, "draw", &OnDraw, this);
    Connect(widget_, "button-press-event", &OnButton, this);
    Connect(widget_, "button-release-event", &OnButton, this);
    compositedHandler_ = Connect(screen_, "composited-changed", &OnCompositedChanged, this);
  }

  GtkSplashWindow(const GtkSplashWindow&) = delete;
  GtkSplashWindow& operator=(const GtkSplashWindow&) = delete;
  ~GtkSplashWindow() override {
    g_signal_handler_disconnect(screen_, compositedHandler_);
    gtk_widget_destroy(widget_);
    g_object_unref(widget_);
  }

  void Place(int left, int top, int width, int height) override {
    width = std::max(width, 1);
    height = std::max(height, 1);
    gtk_window_move(AsGtkWindow(), left, top);
    gtk_window_resize(AsGtkWindow(), width, height);
    // GTK applies the two above on its next layout; a popup's own window takes them at once, so
    // a push right after this already paints at the new place and size.
    if (GdkWindow* window = gtk_widget_get_window(widget_)) {
      gdk_window_move_resize(window, left, top, width, height);
    }
  }

  void SetVisible(bool visible) override {
    if (visible) {
      gtk_window_present(AsGtkWindow());
    } else {
      gtk_widget_hide(widget_);
    }
  }

  bool MakeLayered() override {
    gtk_widget_realize(widget_);
    return gtk_widget_get_window(widget_) != nullptr;
  }

  void PushLayered(const TBitmap32& picture, std::uint8_t constantAlpha) override {
    picture_.Assign(picture);
    // Text drawn over transparent areas can leave colour above alpha, which a compositor would
    // add to the screen as a glow; a premultiplied colour never exceeds its alpha.
    platform::ClampToAlpha(picture_);
    alpha_ = constantAlpha;
    GdkWindow* window = gtk_widget_get_window(widget_);
    if (window == nullptr || picture_.Empty()) return;

    // The window takes the picture's size.
    const int width = picture_.Width(), height = picture_.Height();
    if (gdk_window_get_width(window) != width || gdk_window_get_height(window) != height) {
      gtk_window_resize(AsGtkWindow(), width, height);
      gdk_window_resize(window, width, height);
    }
    GdkDisplay* display = gdk_window_get_display(window);
    gdk_x11_display_error_trap_push(display);
    UpdateShape();
    const cairo_rectangle_int_t whole{0, 0, width, height};
    cairo_region_t* region = cairo_region_create_rectangle(&whole);
    GdkDrawingContext* context = gdk_window_begin_draw_frame(window, region);
    cairo_region_destroy(region);
    if (context == nullptr) {
      gdk_x11_display_error_trap_pop_ignored(display);
      throw TOSError(0);
    }
    Paint(gdk_drawing_context_get_cairo_context(context));
    gdk_window_end_draw_frame(window, context);
    gdk_display_flush(display);
    // Popping the trap waits for the server's answer to everything sent so far: when it returns,
    // the server holds the picture (or has refused it).
    if (gdk_x11_display_error_trap_pop(display) != 0) throw TOSError(0);
  }

 private:
  GtkWindow* AsGtkWindow() const { return As<GtkWindow>(widget_); }

  // The last picture at the last constant alpha, over nothing.
  void Paint(cairo_t* cr) const {
    // SOURCE with a constant alpha blends with what is below (the alpha acts as coverage), so
    // start from transparent to get exactly picture * alpha.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    if (picture_.Empty()) return;
    // cairo only reads the words; its API takes them as mutable.
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(picture_.Bits()));
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        bytes, CAIRO_FORMAT_ARGB32, picture_.Width(), picture_.Height(), picture_.Width() * 4);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint_with_alpha(cr, alpha_ / 255.0);
    cairo_surface_destroy(surface);
  }

  // Without a compositor the window system shows transparent pixels of an RGBA window as black:
  // cut them out of the window's shape. With one, the window keeps its full rectangle. The X
  // window is shaped directly: GDK would apply a shape only on its next frame, after the push.
  void UpdateShape() {
    GdkWindow* window = gtk_widget_get_window(widget_);
    if (window == nullptr) return;
    Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(window));
    const Window xid = gdk_x11_window_get_xid(window);
    if (gdk_screen_is_composited(screen_)) {
      if (shaped_) XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
      shaped_ = false;
      return;
    }
    // The alpha layout rarely changes between pushes; reshape only when it does.
    std::vector<TRun> runs = VisibleRuns(picture_);
    if (shaped_ && runs == shape_) return;
    std::vector<XRectangle> rectangles;
    rectangles.reserve(runs.size());
    for (const TRun& run : runs) {
      rectangles.push_back({static_cast<short>(run.x), static_cast<short>(run.y),
                            static_cast<unsigned short>(run.width), 1});
    }
    XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rectangles.data(),
                            static_cast<int>(rectangles.size()), ShapeSet, YXBanded);
    shape_ = std::move(runs);
    shaped_ = true;
  }

  // Whether the window point (x, y) is on the window: inside its rectangle and, where the
  // window is cut to the picture's shape, not cut out.
  bool Covers(double x, double y) const {
    GdkWindow* window = gtk_widget_get_window(widget_);
    if (window == nullptr || x < 0 || y < 0 || x >= gdk_window_get_width(window) ||
        y >= gdk_window_get_height(window)) {
      return false;
    }
    return !shaped_ || (picture_.Pixel(static_cast<int>(x), static_cast<int>(y)) >> 24) != 0;
  }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    static_cast<GtkSplashWindow*>(self)->Paint(cr);
    return TRUE;
  }

  static gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    // A double or triple click arrives as presses of their own as well; skip GTK's extra
    // GDK_2BUTTON_PRESS / GDK_3BUTTON_PRESS.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
    TMouseButton button;
    switch (event->button) {
      case 1:
        button = TMouseButton::mbLeft;
        break;
      case 2:
        button = TMouseButton::mbMiddle;
        break;
      case 3:
        button = TMouseButton::mbRight;
        break;
      default:
        return FALSE;
    }
    auto* self = static_cast<GtkSplashWindow*>(data);
    // Only the left button captures the mouse: the release of another one counts only over the
    // picture. (X's implicit grab would deliver any button's release wherever it happens.)
    if (event->type == GDK_BUTTON_RELEASE && button != TMouseButton::mbLeft &&
        !self->Covers(event->x, event->y)) {
      return TRUE;
    }
    // A copy: the handler may destroy this window, itself included.
    const auto handler = event->type == GDK_BUTTON_PRESS ? self->onMouseDown : self->onMouseUp;
    if (handler) handler(button, static_cast<int>(event->x), static_cast<int>(event->y));
    return TRUE;
  }

  static void OnCompositedChanged(GdkScreen*, gpointer data) {
    auto* self = static_cast<GtkSplashWindow*>(data);
    GdkWindow* window = gtk_widget_get_window(self->widget_);
    if (window == nullptr) return;
    GdkDisplay* display = gdk_window_get_display(window);
    gdk_x11_display_error_trap_push(display);
    self->UpdateShape();
    gdk_x11_display_error_trap_pop_ignored(display);
  }

  GtkWidget* widget_;
  GdkScreen* screen_;
  gulong compositedHandler_ = 0;
  TBitmap32 picture_;
  std::uint8_t alpha_ = 255;
  std::vector<TRun> shape_;  // the runs the X window is shaped to, while shaped_
  bool shaped_ = false;
};

}  // namespace

std::unique_ptr<TNativeWindow> CreateSplashWindow() {
  return std::make_unique<GtkSplashWindow>();
}

}  // namespace platform::gtk
