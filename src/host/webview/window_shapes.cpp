#include "host/webview/window_shapes.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// After GTK's: Xlib defines names such as None and Status.
#include <X11/extensions/shape.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef SORVANE_HAVE_LAYER_SHELL
#include <gtk-layer-shell.h>
#endif

#include <cmath>
#include <cstddef>
#include <vector>

namespace host::webview {
namespace {

// The opaque colour under a transparent window's page where the window
// cannot be transparent (no compositor when it opened).
constexpr GdkRGBA OPAQUE_FALLBACK{0.11, 0.11, 0.12, 1.0};

// After the view draws, how long a picture of its page waits for more
// drawing to come with it (an animation draws every frame): at most this
// often while the page moves.
constexpr guint SHAPE_SETTLE_MS = 60;

bool has_alpha(GtkWidget* window) { return gdk_visual_get_depth(gtk_widget_get_visual(window)) == 32; }


// The window's X bounding shape, set on the X window itself, past GDK: GDK
// would clip the window's drawing to a shape it knows, and a view whose page
// paints outside the shape would then never draw, so the page's new paint
// would never be looked at.
void set_bounding_shape(GtkWidget* window, const cairo_region_t* region) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* g = gtk_widget_get_window(window);
  if (!g || !GDK_IS_X11_WINDOW(g)) return;
  const int n = cairo_region_num_rectangles(region);
  std::vector<XRectangle> rects(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    rects[static_cast<size_t>(i)] = {static_cast<short>(r.x), static_cast<short>(r.y),
                                     static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)};
  }
  XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(g), GDK_WINDOW_XID(g), ShapeBounding, 0, 0, rects.data(), n, ShapeSet,
                          YXBanded);
#else
  (void)window;
  (void)region;
#endif
}

// What a window shows before its page is looked at: one pixel. (Not
// nothing: a popup shaped to nothing as it maps loses its grab at once.)
cairo_region_t* first_cut() {
  const cairo_rectangle_int_t dot{0, 0, 1, 1};
  return cairo_region_create_rectangle(&dot);
}

}  // namespace

cairo_region_t* painted_region(cairo_surface_t* picture, uint8_t min_alpha) {
  cairo_surface_t* image = cairo_surface_map_to_image(picture, nullptr);
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  std::vector<cairo_rectangle_int_t> runs;
  if (cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32) {
    // No alpha: painted all over.
    runs.push_back({0, 0, width, height});
  } else {
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < width;) {
        while (x < width && (row[x] >> 24) < min_alpha) ++x;
        const int from = x;
        while (x < width && (row[x] >> 24) >= min_alpha) ++x;
        if (x > from) runs.push_back({from, y, x - from, 1});
      }
    }
  }
  cairo_surface_unmap_image(picture, image);
  return cairo_region_create_rectangles(runs.data(), static_cast<int>(runs.size()));
}

WindowShapes::~WindowShapes() {
  if (screen_) g_signal_handlers_disconnect_by_data(screen_, this);
}

void WindowShapes::start(GdkScreen* screen) {
  screen_ = screen;
  composited_ = screen_ && gdk_screen_is_composited(screen_) && gdk_screen_get_rgba_visual(screen_);
#ifdef GDK_WINDOWING_X11
  x11_ = GDK_IS_X11_DISPLAY(gdk_display_get_default());
#endif
#ifdef SORVANE_HAVE_LAYER_SHELL
#ifdef GDK_WINDOWING_WAYLAND
  layer_shell_ = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) && gtk_layer_is_supported();
#endif
#endif
  if (!screen_) return;
  // A compositor that starts or stops while the windows show: their cuts
  // take as much of the page as the desktop can now show.
  g_signal_connect(screen_, "composited-changed", G_CALLBACK(+[](GdkScreen* screen, gpointer p) {
                     auto* self = static_cast<WindowShapes*>(p);
                     self->composited_ = gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
                     for (auto& [label, w] : self->windows_) self->reshape(*w);
                   }),
                   this);
}

void WindowShapes::stack(NativeWindow& w, const WindowDefinition& d) {
#ifdef SORVANE_HAVE_LAYER_SHELL
  if (layer_shell_ && floats(d)) {
    GtkWindow* win = GTK_WINDOW(w.window);
    gtk_layer_init_for_window(win);
    gtk_layer_set_namespace(win, w.wm_class.c_str());
    gtk_layer_set_layer(win, d.role == WindowRole::Overlay ? GTK_LAYER_SHELL_LAYER_OVERLAY : GTK_LAYER_SHELL_LAYER_TOP);
    gtk_layer_set_keyboard_mode(win, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
    gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    w.layer = true;
  }
#else
  (void)w;
  (void)d;
#endif
}

// Whether the left button is held now. On X11 the server's own pointer
// state: while the window manager holds the pointer for a move, GTK's view
// of the device may no longer show the button.
bool left_button_held(GtkWidget* widget) {
  GdkWindow* g = gtk_widget_get_window(widget);
  if (!g) return false;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(g)) {
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(GDK_WINDOW_XDISPLAY(g), GDK_WINDOW_XID(g), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return (mask & Button1Mask) != 0;
  }
#endif
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkModifierType mask{};
  if (seat) gdk_window_get_device_position(g, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

void WindowShapes::refuse_keyboard(NativeWindow& w) {
#ifdef GDK_WINDOWING_X11
  if (!x11_) return;
  // GTK offers every window the window manager's "take focus" message; a
  // window that offers it and refuses input is one the manager activates on
  // a click. Offering only the close message, it is one the manager never
  // gives the keyboard.
  g_signal_connect_after(w.window, "realize", G_CALLBACK(+[](GtkWidget* window, gpointer) {
                           GdkWindow* g = gtk_widget_get_window(window);
                           Display* d = GDK_WINDOW_XDISPLAY(g);
                           Atom close = XInternAtom(d, "WM_DELETE_WINDOW", False);
                           XSetWMProtocols(d, GDK_WINDOW_XID(g), &close, 1);
                         }),
                         nullptr);
#else
  (void)w;
#endif
}

void WindowShapes::keep_above(NativeWindow& w, bool above) { gtk_window_set_keep_above(GTK_WINDOW(w.window), above); }

void WindowShapes::raise(NativeWindow& w) {
  if (GdkWindow* g = gtk_widget_get_window(w.window)) gdk_window_raise(g);
}

void WindowShapes::make_transparent(NativeWindow& w) {
  // An RGBA window the page shows through, where the desktop composites;
  // otherwise an opaque one. On X11 either is cut to the page's painted pixels.
  if (composited_) gtk_widget_set_visual(w.window, gdk_screen_get_rgba_visual(screen_));
  w.shaped = x11_;
  gtk_widget_set_app_paintable(w.window, TRUE);
  g_signal_connect(w.window, "draw", G_CALLBACK(+[](GtkWidget* window, cairo_t* cr, gpointer) -> gboolean {
                     cairo_save(cr);
                     if (has_alpha(window)) {
                       cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     } else {
                       gdk_cairo_set_source_rgba(cr, &OPAQUE_FALLBACK);
                     }
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_paint(cr);
                     cairo_restore(cr);
                     return FALSE;
                   }),
                   nullptr);
}

void WindowShapes::clear_view(NativeWindow& w) {
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(w.view, &clear);
}

void WindowShapes::start_shaping(NativeWindow& w) {
  if (!w.shaped) return;
  // Before the first map, so the window never shows whole (the window
  // manager's frame follows the shape).
  g_signal_connect_after(w.window, "realize", G_CALLBACK(+[](GtkWidget* window, gpointer) {
                           cairo_region_t* dot = first_cut();
                           set_bounding_shape(window, dot);
                           cairo_region_destroy(dot);
                         }),
                         nullptr);
  w.shape_cancel = g_cancellable_new();
  // What the page paints changes only when its view draws (the page
  // changed, or the window mapped): a picture of it is taken then.
  g_signal_connect_after(w.view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
                           auto* nw = static_cast<NativeWindow*>(p);
                           nw->shapes->look_later(*nw);
                           return FALSE;
                         }),
                         &w);
}

void WindowShapes::look_later(NativeWindow& w) {
  if (w.shape_timer) return;
  w.shape_timer = g_timeout_add(SHAPE_SETTLE_MS, +[](gpointer p) -> gboolean {
    auto* nw = static_cast<NativeWindow*>(p);
    nw->shape_timer = 0;
    nw->shapes->reshape(*nw);
    return G_SOURCE_REMOVE;
  }, &w);
}

void WindowShapes::resizing(NativeWindow& w, Point from, Point to) {
  if (!w.shaped || !w.shape || !w.window || !gtk_widget_get_mapped(w.window)) return;
  if (!std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(to.x) || !std::isfinite(to.y)) return;
  // Set before the window manager is asked, so that whenever the new frame
  // shows, the cut holds what was painted both where it was in the window
  // and where it was on the screen. The page's next picture replaces it.
  cairo_region_t* held = cairo_region_copy(w.shape);
  cairo_region_t* in_place = cairo_region_copy(w.shape);
  cairo_region_translate(in_place, static_cast<int>(std::lround(from.x - to.x)),
                         static_cast<int>(std::lround(from.y - to.y)));
  cairo_region_union(held, in_place);
  cairo_region_destroy(in_place);
  set_bounding_shape(w.window, held);
  cairo_region_destroy(w.shape);
  w.shape = held;
  // A move with the resize may leave the view as it was: it is looked at anyway.
  look_later(w);
}

void WindowShapes::reshape(NativeWindow& w) {
  if (!w.shaped || !w.window || !gtk_widget_get_mapped(w.window)) return;
  if (w.shape_taking) {
    w.shape_again = true;
    return;
  }
  w.shape_taking = true;
  webkit_web_view_get_snapshot(
      w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, w.shape_cancel,
      +[](GObject* view, GAsyncResult* result, gpointer p) {
        GError* error = nullptr;
        cairo_surface_t* painted = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // Cancelled with its window, which is gone.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;
        }
        if (error) g_error_free(error);  // nothing painted yet: the cut stays
        auto* nw = static_cast<NativeWindow*>(p);
        nw->shape_taking = false;
        // (Hidden meanwhile: it shows nothing until it is looked at again.)
        if (painted && gtk_widget_get_mapped(nw->window)) nw->shapes->cut(*nw, painted);
        if (painted) cairo_surface_destroy(painted);
        if (nw->shape_again) {
          nw->shape_again = false;
          nw->shapes->reshape(*nw);
        }
      },
      &w);
}

void WindowShapes::unmapped(NativeWindow& w) {
  if (!w.shaped || !w.window) return;
  // Shown again, it shows nothing of what its page painted before until
  // the page is looked at again.
  cairo_region_t* dot = first_cut();
  set_bounding_shape(w.window, dot);
  if (w.shape) cairo_region_destroy(w.shape);
  w.shape = dot;
}

void WindowShapes::cut(NativeWindow& w, cairo_surface_t* painted) {
  // A compositor that blends shows every painted pixel as painted; an
  // opaque window shows each as solid, so only those at least half painted.
  const uint8_t min_alpha = composited_ && has_alpha(w.window) ? 1 : 128;
  cairo_region_t* region = painted_region(painted, min_alpha);
  // A transparent window under a compositor is never cut to nothing: WebKit
  // would then stop its page (a page loaded again after its web process
  // ended never comes). It keeps one clear pixel, which shows nothing.
  if (min_alpha == 1 && cairo_region_is_empty(region)) {
    cairo_region_destroy(region);
    region = first_cut();
  }
  if (w.shape && cairo_region_equal(w.shape, region)) {
    cairo_region_destroy(region);
    return;
  }
  set_bounding_shape(w.window, region);
  if (w.shape) cairo_region_destroy(w.shape);
  w.shape = region;
  redraw_others(w);
}

void WindowShapes::redraw_others(NativeWindow& w) {
  for (auto& [label, other] : windows_) {
    if (other.get() != &w && other->window) gtk_widget_queue_draw(other->window);
  }
}

void WindowShapes::apply_input_shape(NativeWindow& w) {
  const WindowSnapshot& a = w.applied;
  gtk_widget_input_shape_combine_region(w.window, nullptr);
  if (a.ignore_cursor_events) {
    cairo_region_t* region = cairo_region_create();
    if (a.input_region && a.input_region->width > 0 && a.input_region->height > 0) {
      const auto& r = *a.input_region;
      const cairo_rectangle_int_t rect{static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)),
                                       static_cast<int>(std::ceil(r.width)), static_cast<int>(std::ceil(r.height))};
      cairo_region_union_rectangle(region, &rect);
    }
    gtk_widget_input_shape_combine_region(w.window, region);
    cairo_region_destroy(region);
  }
#ifdef GDK_WINDOWING_WAYLAND
  // A Wayland surface takes a new input region with its next frame, which
  // a window whose page holds still would not draw: one is drawn now.
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(w.window)) && gtk_widget_get_mapped(w.window)) {
    gtk_widget_queue_draw(w.window);
  }
#endif
}

void WindowShapes::forget(NativeWindow& w) {
  if (w.shape_timer) g_source_remove(w.shape_timer);
  w.shape_timer = 0;
  if (w.shape_cancel) {
    g_cancellable_cancel(w.shape_cancel);
    g_object_unref(w.shape_cancel);
    w.shape_cancel = nullptr;
  }
  if (w.shape) cairo_region_destroy(w.shape);
  w.shape = nullptr;
}

}  // namespace host::webview
