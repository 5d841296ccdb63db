#include "host/webview/window_shapes.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef SORVANE_HAVE_LAYER_SHELL
#include <gtk-layer-shell.h>
#endif

#include <cmath>

namespace host::webview {
namespace {

// The opaque colour transparent windows take where the desktop composites nothing.
constexpr GdkRGBA OPAQUE_FALLBACK{0.11, 0.11, 0.12, 1.0};

// Without a compositor a transparent floating window is cut to what its page
// paints, looked at this often while it shows.
constexpr guint SHAPE_PERIOD_MS = 250;

}  // namespace

void WindowShapes::start(GdkScreen* screen) {
  screen_ = screen;
  composited_ = screen_ && gdk_screen_is_composited(screen_) && gdk_screen_get_rgba_visual(screen_);
#ifdef SORVANE_HAVE_LAYER_SHELL
#ifdef GDK_WINDOWING_WAYLAND
  layer_shell_ = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) && gtk_layer_is_supported();
#endif
#endif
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

void WindowShapes::keep_above(NativeWindow& w, bool above) { gtk_window_set_keep_above(GTK_WINDOW(w.window), above); }

void WindowShapes::raise(NativeWindow& w) {
  if (GdkWindow* g = gtk_widget_get_window(w.window)) gdk_window_raise(g);
}

void WindowShapes::make_transparent(NativeWindow& w) {
  // Composited: an RGBA window the page shows through. Otherwise an
  // opaque one, cut to the page's painted pixels.
  if (composited_) gtk_widget_set_visual(w.window, gdk_screen_get_rgba_visual(screen_));
  w.shaped = !composited_;
  gtk_widget_set_app_paintable(w.window, TRUE);
  g_signal_connect(w.window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer p) -> gboolean {
                     auto* nw = static_cast<NativeWindow*>(p);
                     cairo_save(cr);
                     if (nw->shaped) {
                       gdk_cairo_set_source_rgba(cr, &OPAQUE_FALLBACK);
                     } else {
                       cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     }
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_paint(cr);
                     cairo_restore(cr);
                     return FALSE;
                   }),
                   &w);
}

void WindowShapes::clear_view(NativeWindow& w) {
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(w.view, &clear);
}

// Shows nothing until the page has painted, then what it paints.
void WindowShapes::start_shaping(NativeWindow& w) {
  if (!w.shaped) return;
  // Before the first map, so the window never covers others whole (the
  // window manager's frame follows a shape only as big as one pixel).
  g_signal_connect(w.window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     cairo_rectangle_int_t dot;
                     dot.x = dot.y = 0;
                     dot.width = dot.height = 1;
                     cairo_region_t* nothing = cairo_region_create_rectangle(&dot);
                     gtk_widget_shape_combine_region(widget, nothing);
                     cairo_region_destroy(nothing);
                   }),
                   nullptr);
  w.shape_cancel = g_cancellable_new();
  w.shape_timer = g_timeout_add(SHAPE_PERIOD_MS, +[](gpointer p) -> gboolean {
    auto* nw = static_cast<NativeWindow*>(p);
    nw->shapes->reshape(*nw);
    return G_SOURCE_CONTINUE;
  }, &w);
}

void WindowShapes::reshape(NativeWindow& w) {
  if (!w.shaped || !w.window || !gtk_widget_get_mapped(w.window)) return;
  webkit_web_view_get_snapshot(
      w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, w.shape_cancel,
      +[](GObject* view, GAsyncResult* result, gpointer p) {
        GError* error = nullptr;
        cairo_surface_t* painted = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!painted) {
          if (error) g_error_free(error);  // cancelled with its window, or nothing painted yet
          return;
        }
        auto* nw = static_cast<NativeWindow*>(p);
        cairo_region_t* region = gdk_cairo_region_create_from_surface(painted);
        // An empty shape reads as none to a window manager: one pixel is as good as nothing.
        if (cairo_region_is_empty(region)) {
          const cairo_rectangle_int_t dot{0, 0, 1, 1};
          cairo_region_union_rectangle(region, &dot);
        }
        gtk_widget_shape_combine_region(nw->window, region);
        cairo_region_destroy(region);
        nw->shapes->redraw_others(*nw);
        cairo_surface_destroy(painted);
      },
      &w);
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
}

}  // namespace host::webview
