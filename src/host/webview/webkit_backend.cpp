// The native window backend of a Linux desktop: each window record becomes a
// GTK window holding a WebKitWebView that loads the window's page from the
// loopback bridge. Built as a module of its own (sorvane-webview.so), loaded
// by host/webview_module.cpp only where a display exists; it links GTK and
// WebKitGTK and none of the core: the core reaches it through
// host/window_backend.h alone.
//
// This file holds the windows themselves: making them, applying their
// records (title, frame, visibility, focus), what the user does to them, and
// the module's entry points. Beside it: the pages and their watch
// (page_loader.h), what shows and takes clicks and how windows stack
// (window_shapes.h), the pages' permission requests (permission_requests.h),
// and the main loop (glib_loop.h).
//
// A window hidden when it opens (the popover) loads its page when it first
// shows, a moment in the warm web process; until then its page costs nothing.
// The pill is the exception: a dictation shows it at once, so its page loads
// as soon as the first shown window's page has loaded (or at once when it
// shows first).
//
// Everything here runs on the main thread (the GLib loop's) except
// GLibLoop::wake and quit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef SORVANE_HAVE_LAYER_SHELL
#include <gtk-layer-shell.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/webview/glib_loop.h"
#include "host/webview/native_window.h"
#include "host/webview/page_loader.h"
#include "host/webview/window_shapes.h"
#include "host/window_backend.h"

namespace host::webview {
namespace {

using Clock = std::chrono::steady_clock;

// What the loading thread readied before GTK started (sorvane_webview_prepare).
struct Preparation {
  std::optional<std::string> sandbox_refusal;  // why the sandbox cannot start
};

// How long a move or resize the backend asked for may take to show in the
// window's configure events before they count as the user's again.
constexpr auto REQUEST_GRACE = std::chrono::milliseconds(500);

// How often a window the window manager moves for the user reads its place.
constexpr guint DRAG_POLL_MS = 30;

// How soon the window manager takes the pointer for a move it was asked for.
constexpr auto MOVE_TAKEN_WITHIN = std::chrono::milliseconds(250);

std::string class_of(const WindowDefinition& d) {
  return d.window_class.empty() ? "sorvane-" + d.label : d.window_class;
}

}  // namespace

class WebKitBackend final : public WindowBackend {
 public:
  WebKitBackend(WindowHost host, WebviewOptions options) : host_(std::move(host)), options_(std::move(options)) {}

  ~WebKitBackend() override { shut_down(); }

  // Opens GTK on the display and makes the web context with what `prepared`
  // gives (a Preparation, or null); false with the reason.
  bool start(const std::function<void*()>& prepared, std::string* why_not) {
    const bool opened = gtk_init_check(nullptr, nullptr);
    prepared_.reset(static_cast<Preparation*>(prepared()));
    if (!prepared_) prepared_ = std::make_unique<Preparation>();
    if (!opened) {
      *why_not = "GTK could not open the display";
      return false;
    }
    shapes_.start(gdk_screen_get_default());
    // An X11 window maps at the size it asks for. (A Wayland compositor may
    // size a window as it maps it: held, that would come while its page is
    // busy starting, and wait for it.)
    bool hold_maps = true;
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) hold_maps = false;
#endif
    std::string sandbox = "off for tests";
    bool sandboxed = false;
    if (options_.sandbox) {
      const auto refusal = sandbox_refusal();
      if (!refusal) {
        sandboxed = true;
        sandbox = "on";
      } else {
        const std::string& why = *refusal;
        sandbox = "off: " + why;
        host_.log("the web content sandbox cannot start here (" + why + "); pages run without it", true);
      }
    }
    pages_.start(sandboxed, hold_maps);
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) watch_screens();
#endif
    // Routine: what the sandbox's refusal means was said above.
    if (host_.debug) {
      host_.debug(std::string("windows are native web views (WebKitGTK ") + std::to_string(webkit_get_major_version()) +
                  "." + std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()) +
                  "; " + (shapes_.composited() ? "composited" : "no compositor: transparent windows are opaque") +
                  (shapes_.layer_shell() ? "; layer shell" : "") + "; sandbox " + sandbox + ")");
    }
    return true;
  }

  std::string name() const override { return "webkitgtk"; }

  std::shared_ptr<MainLoopDriver> main_loop() override { return loop_; }

  void open(const WindowSnapshot& s) override {
    const auto& d = s.definition;
    auto w = std::make_unique<NativeWindow>();
    NativeWindow* nw = w.get();
    nw->owner = this;
    nw->pages = &pages_;
    nw->shapes = &shapes_;
    nw->label = d.label;
    nw->wm_class = class_of(d);
    GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    nw->window = GTK_WIDGET(win);

    // What the window manager reads when the window maps: before anything shows.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(win, nw->wm_class.c_str(), "Sorvane");
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_role(win, nw->wm_class.c_str());
    gtk_window_set_decorated(win, d.decorations);
    gtk_window_set_deletable(win, d.closable);
    if (d.role == WindowRole::Overlay) {
      gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    } else if (d.role == WindowRole::Popup) {
      gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    } else if (d.role == WindowRole::Panel) {
      // A tool window of the program's: kept above, moved by the user (a
      // layer surface follows the pointer's motion while dragged).
      gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
      gtk_widget_add_events(GTK_WIDGET(win), GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK);
      shapes_.refuse_keyboard(*nw);
    }
    if (floats(d) || !d.focusable) {
      // Showing it never takes the keyboard from the application in front.
      gtk_window_set_accept_focus(win, FALSE);
      gtk_window_set_focus_on_map(win, FALSE);
    } else {
      gtk_window_set_focus_on_map(win, d.focus);
    }
    // On X11 a transparent floating window is cut to what its page paints,
    // with or without a compositor: a panel then shows its card's rounded
    // corners over the windows behind it, and takes clicks everywhere on
    // the card (its cut is its input area too).
    const bool transparent = d.transparent && floats(d);
    if (transparent) shapes_.make_transparent(*nw);
    shapes_.stack(*nw, d);
#ifdef GDK_WINDOWING_WAYLAND
    if (!nw->layer && GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
      // Wayland's counterpart of the class: the toplevel's application id,
      // which GTK gives every window from the program's name each time it
      // maps (the toplevel is made then, so it is named after).
      g_signal_connect_after(win, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer p) {
                               gdk_wayland_window_set_application_id(gtk_widget_get_window(widget),
                                                                     static_cast<NativeWindow*>(p)->wm_class.c_str());
                             }),
                             nw);
    }
#endif

    // Later views share the first living view's web process.
    WebKitWebView* related = nullptr;
    for (auto& [label, other] : windows_) {
      if (other->view) {
        related = other->view;
        break;
      }
    }
    nw->view = pages_.make_view(d.label, transparent, related);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(nw->view));
    if (transparent) shapes_.clear_view(*nw);
    connect(*nw);
    pages_.connect(*nw);

    // The first record applies in full: everything differs from nothing.
    WindowSnapshot none;
    none.title = "\x01";
    none.position = {std::nan(""), std::nan("")};
    none.size = {-1, -1};
    none.always_on_top = !s.always_on_top;
    none.ignore_cursor_events = !s.ignore_cursor_events;
    none.alpha = -1;
    none.definition = d;
    none.reloads = s.reloads;
    none.drags = s.drags;
    none.ordered_front = s.ordered_front;
    nw->applied = none;
    shapes_.keep_above(*nw, s.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, d.skip_taskbar || floats(d));
    gtk_window_set_skip_pager_hint(win, d.skip_taskbar || floats(d));
    windows_[d.label] = std::move(w);
    shapes_.start_shaping(*nw);
    // A shown window's page starts loading before the window maps, so the
    // web process works on it while the window manager does its part. The
    // pill's follows it: a dictation may show the pill any moment.
    if (s.visible) {
      pages_.load_shown(*nw);
    } else if (d.role == WindowRole::Overlay) {
      pages_.load_after_lead(*nw);
    } else {
      nw->page_waiting = true;
    }
    apply(*nw, s);
  }

  void update(const WindowSnapshot& s) override {
    auto it = windows_.find(s.definition.label);
    if (it == windows_.end()) return;
    apply(*it->second, s);
  }

  void close(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    destroy(*it->second);
    windows_.erase(it);
  }

  void shut_down() override {
    for (auto& [label, w] : windows_) destroy(*w);
    windows_.clear();
    if (GdkDisplay* display = gdk_display_get_default()) {
      g_signal_handlers_disconnect_by_data(display, this);
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        g_signal_handlers_disconnect_by_data(gdk_display_get_monitor(display, i), this);
      }
    }
  }

 private:
  // Why the web content's sandbox cannot start here, if it cannot: asked
  // with GTK running, from the loading thread's try of bubblewrap (a
  // backend made without one keeps WebKit's sandbox, which then says itself
  // why it cannot start).
  std::optional<std::string> sandbox_refusal() {
#ifdef GDK_WINDOWING_WAYLAND
    // WebKit lends the sandboxed pages the display socket named by
    // WAYLAND_DISPLAY inside XDG_RUNTIME_DIR: a display given as a path is not
    // found there, and the pages' process ends as it starts, taking the
    // program with it.
    const char* display = g_getenv("WAYLAND_DISPLAY");
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) && display && g_path_is_absolute(display)) {
      return "WAYLAND_DISPLAY is a path, which the sandbox cannot reach";
    }
#endif
    return prepared_->sandbox_refusal;
  }

  // The window's own signals: what the user and the window manager do to it.
  void connect(NativeWindow& w) {
    g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       nw->owner->host_.user_close(nw->label);  // the record's hook decides
                       return TRUE;
                     }),
                     &w);
    g_signal_connect(w.window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       nw->applied.focused = true;
                       nw->owner->host_.user_focus(nw->label);
                       return FALSE;
                     }),
                     &w);
    g_signal_connect(w.window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       nw->applied.focused = false;
                       nw->owner->host_.user_blur(nw->label);
                       return FALSE;
                     }),
                     &w);
    g_signal_connect(w.window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       // The window manager copies the input shape to its frame
                       // only when it is set after the window maps.
                       nw->shapes->apply_input_shape(*nw);
                       // A popup takes its grab once it shows; other windows take
                       // the focus by mapping, as the window manager decides.
                       if (nw->applied.focused && nw->applied.definition.role == WindowRole::Popup) {
                         nw->owner->take_focus(*nw);
                       }
                       return FALSE;
                     }),
                     &w);
    g_signal_connect(w.window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       nw->owner->configured(*nw);
                       return FALSE;
                     }),
                     &w);
    g_signal_connect(w.window, "grab-broken-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       if (nw->grabbed) nw->owner->dismiss(*nw);
                       return FALSE;
                     }),
                     &w);
    g_signal_connect(w.window, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* e, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       if (!nw->grabbed) return FALSE;
                       // A popup's grab reports clicks anywhere: one outside it dismisses it.
                       const int width = gtk_widget_get_allocated_width(widget);
                       const int height = gtk_widget_get_allocated_height(widget);
                       if (e->window == gtk_widget_get_window(widget) &&
                           (e->x < 0 || e->y < 0 || e->x >= width || e->y >= height)) {
                         nw->owner->dismiss(*nw);
                         return TRUE;
                       }
                       return FALSE;
                     }),
                     &w);
    g_signal_connect(w.window, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       if (!nw->following && !nw->owner->move_not_taken(*nw, e->state)) return FALSE;
                       if (!(e->state & GDK_BUTTON1_MASK)) {
                         nw->following = false;
                         return FALSE;
                       }
                       if (nw->layer) {
                         nw->owner->follow(*nw, e->x, e->y);
                       } else {
                         // A move asked of the window manager shows later: from the screen's pointer.
                         nw->owner->follow(*nw, e->x_root - nw->applied.position.x, e->y_root - nw->applied.position.y);
                       }
                       return TRUE;
                     }),
                     &w);
    g_signal_connect(w.window, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       if (e->button == 1) nw->following = false;
                       return FALSE;
                     }),
                     &w);
    g_signal_connect(w.window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       if (!nw->grabbed || e->keyval != GDK_KEY_Escape) return FALSE;
                       nw->owner->dismiss(*nw);
                       return TRUE;
                     }),
                     &w);
  }

  void destroy(NativeWindow& w) {
    if (!w.window) return;
    if (w.drag_timer) g_source_remove(w.drag_timer);
    w.drag_timer = 0;
    pages_.forget(w);
    if (w.grabbed || w.move_grabbed) release_grab(w);
    shapes_.forget(w);
    g_signal_handlers_disconnect_by_data(w.view, &w);
    g_signal_handlers_disconnect_by_data(w.window, &w);
    gtk_widget_destroy(w.window);
    w.window = nullptr;
    w.view = nullptr;
  }

  // Maps the window (its page has committed, or the hold ran out) where its
  // record puts it: GTK forgets a window's place when it hides it, and the
  // window manager would then put it where it likes.
  void show(NativeWindow& w) {
    const Point p = w.applied.position;
    if (std::isfinite(p.x) && std::isfinite(p.y)) move(w, p, w.applied.size);
    gtk_widget_show_all(w.window);
    shapes_.reshape(w);
  }

  // The display's monitors, for the core, which has no other way to know a
  // Wayland compositor's outputs: now and whenever they change.
  void watch_screens() {
    GdkDisplay* display = gdk_display_get_default();
    auto changed = +[](GdkDisplay*, GdkMonitor*, gpointer p) { static_cast<WebKitBackend*>(p)->report_screens(); };
    g_signal_connect(display, "monitor-added", G_CALLBACK(changed), this);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(changed), this);
    report_screens();
  }

  void report_screens() {
    if (!host_.screens) return;
    GdkDisplay* display = gdk_display_get_default();
    std::vector<platform::Screen> screens;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      // A monitor's place and size may come after it: reported again then.
      if (!g_signal_handler_find(monitor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this)) {
        auto moved = +[](GdkMonitor*, GParamSpec*, gpointer p) { static_cast<WebKitBackend*>(p)->report_screens(); };
        g_signal_connect(monitor, "notify::geometry", G_CALLBACK(moved), this);
        g_signal_connect(monitor, "notify::workarea", G_CALLBACK(moved), this);
        g_signal_connect(monitor, "notify::scale-factor", G_CALLBACK(moved), this);
      }
      GdkRectangle frame{}, work{};
      gdk_monitor_get_geometry(monitor, &frame);
      gdk_monitor_get_workarea(monitor, &work);
      platform::Screen screen;
      const char* model = gdk_monitor_get_model(monitor);
      screen.name = model ? model : "";
      screen.frame = {double(frame.x), double(frame.y), double(frame.width), double(frame.height)};
      screen.visible_frame = {double(work.x), double(work.y), double(work.width), double(work.height)};
      screen.backing_scale = gdk_monitor_get_scale_factor(monitor);
      screens.push_back(std::move(screen));
    }
    host_.screens(std::move(screens));
  }

  // Makes the window match the record, one difference at a time.
  void apply(NativeWindow& w, const WindowSnapshot& s) {
    GtkWindow* win = GTK_WINDOW(w.window);
    WindowSnapshot& a = w.applied;
    const auto& d = s.definition;
    if (s.title != a.title) gtk_window_set_title(win, s.title.c_str());
    if (s.always_on_top != a.always_on_top) shapes_.keep_above(w, s.always_on_top);
    if (s.min_size != a.min_size || a.size.width < 0) set_limits(w, s);
    if (s.size != a.size && a.size.width >= 0 && d.role == WindowRole::Panel) {
      shapes_.resizing(w, a.position, s.position);
    }
    if (s.size != a.size) resize(w, s);
    if (!(s.position == a.position)) move(w, s.position, s.size);
    if (s.alpha != a.alpha) gtk_widget_set_opacity(w.window, s.alpha);
    const bool shape_changed = s.ignore_cursor_events != a.ignore_cursor_events || s.input_region != a.input_region;
    const bool was_visible = a.visible && !a.minimized;
    a.title = s.title;
    a.always_on_top = s.always_on_top;
    a.min_size = s.min_size;
    a.size = s.size;
    a.position = s.position;
    a.alpha = s.alpha;
    a.ignore_cursor_events = s.ignore_cursor_events;
    a.input_region = s.input_region;
    if (shape_changed) shapes_.apply_input_shape(w);

    // A window mapped now takes the focus by mapping, when the record gives
    // it: a second request on top would reach the window manager later and
    // could take the keyboard back from whatever the user chose meanwhile.
    const bool mapping = s.visible && !a.visible;
    if (s.visible != a.visible) {
      a.visible = s.visible;
      if (s.visible) {
        if (w.page_waiting) pages_.load(w);
        if (!floats(d) && d.focusable) gtk_window_set_focus_on_map(win, s.focused);
        if (!pages_.hold(w)) show(w);
      } else {
        pages_.release(w, false);
        if (w.grabbed) release_grab(w);
        gtk_widget_hide(w.window);
        shapes_.unmapped(w);
      }
    }
    if (s.minimized != a.minimized) {
      a.minimized = s.minimized;
      if (s.minimized) {
        gtk_window_iconify(win);
      } else {
        gtk_window_deiconify(win);
      }
    }
    if (s.focused != a.focused) {
      a.focused = s.focused;
      if (s.focused && s.visible && !mapping) take_focus(w);
    } else if (!was_visible && s.visible && s.focused && !mapping) {
      take_focus(w);
    }
    if (s.ordered_front != a.ordered_front) {
      a.ordered_front = s.ordered_front;
      shapes_.raise(w);
    }
    if (s.reloads != a.reloads) {
      a.reloads = s.reloads;
      pages_.reload(w);
    }
    if (s.drags != a.drags) {
      a.drags = s.drags;
      begin_drag(w);
    }
    a.panel = s.panel;
    a.definition = d;
  }

  void set_limits(NativeWindow& w, const WindowSnapshot& s) {
    const auto& d = s.definition;
    GdkGeometry g{};
    int mask = 0;
    if (!d.resizable) {
      // A fixed window: held at the record's size by its limits. (GTK's own
      // fixed windows take their content's size, and a web view asks for
      // what its page was laid out at: such a window never shrinks.)
      g.min_width = g.max_width = std::max(1, rounded(s.size.width));
      g.min_height = g.max_height = std::max(1, rounded(s.size.height));
      mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else {
      if (s.min_size) {
        g.min_width = rounded(s.min_size->width);
        g.min_height = rounded(s.min_size->height);
        mask |= GDK_HINT_MIN_SIZE;
      }
      if (d.max_width || d.max_height) {
        g.max_width = d.max_width ? rounded(*d.max_width) : G_MAXSHORT;
        g.max_height = d.max_height ? rounded(*d.max_height) : G_MAXSHORT;
        mask |= GDK_HINT_MAX_SIZE;
      }
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, mask ? &g : nullptr,
                                  static_cast<GdkWindowHints>(mask));
  }

  void resize(NativeWindow& w, const WindowSnapshot& s) {
    const int width = std::max(1, rounded(s.size.width));
    const int height = std::max(1, rounded(s.size.height));
    expect(w, s.position, s.size);
    if (!s.definition.resizable) set_limits(w, s);
#ifdef SORVANE_HAVE_LAYER_SHELL
    // A layer surface takes its content's size: the view asks for the record's.
    if (w.layer) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
#endif
    gtk_window_set_default_size(GTK_WINDOW(w.window), width, height);
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
  }

  void move(NativeWindow& w, Point p, Size size) {
    expect(w, p, size);
#ifdef SORVANE_HAVE_LAYER_SHELL
    if (w.layer) {
      // A layer surface lives on one output, placed from its top left corner:
      // the output under the window's middle, and the point made relative to it.
      GtkWindow* win = GTK_WINDOW(w.window);
      GdkMonitor* monitor = gdk_display_get_monitor_at_point(
          gtk_widget_get_display(w.window), rounded(p.x + size.width / 2), rounded(p.y + size.height / 2));
      GdkRectangle area{0, 0, 0, 0};
      if (monitor) {
        gdk_monitor_get_geometry(monitor, &area);
        // Another output remaps a shown surface: only when it changes.
        if (gtk_layer_get_monitor(win) != monitor) gtk_layer_set_monitor(win, monitor);
      }
      gtk_layer_set_margin(win, GTK_LAYER_SHELL_EDGE_LEFT, rounded(p.x) - area.x);
      gtk_layer_set_margin(win, GTK_LAYER_SHELL_EDGE_TOP, rounded(p.y) - area.y);
      return;
    }
#endif
    gtk_window_move(GTK_WINDOW(w.window), rounded(p.x), rounded(p.y));
  }

  void expect(NativeWindow& w, Point p, Size s) {
    w.expect_until = Clock::now() + REQUEST_GRACE;
    w.expect_position = {static_cast<double>(rounded(p.x)), static_cast<double>(rounded(p.y))};
    w.expect_size = {static_cast<double>(rounded(s.width)), static_cast<double>(rounded(s.height))};
  }

  // A configure event: the user (or the window manager) moved or sized a
  // normal window or a panel. The pill and the popover go only where the
  // program puts them.
  void configured(NativeWindow& w) {
    if (!user_placed(w.applied.definition) || !gtk_widget_get_mapped(w.window)) return;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    const Point p{double(x), double(y)};
    const Size s{double(width), double(height)};
    if (Clock::now() < w.expect_until && !(p == w.expect_position && s == w.expect_size)) return;
    w.expect_until = {};
    if (p == w.applied.position && s == w.applied.size) return;
    w.applied.position = p;
    w.applied.size = s;
    host_.user_moved(w.label, p, s);
  }

  // The user drags the window while the left button stays held: the window
  // manager moves it where it can; a layer surface, which only its margins
  // place, follows the pointer's motion itself until the button comes up.
  void begin_drag(NativeWindow& w) {
    GdkWindow* g = gtk_widget_get_window(w.window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!g || !pointer || !gtk_widget_get_mapped(w.window)) return;
    int x = 0, y = 0;
    GdkModifierType mask{};
    gdk_window_get_device_position(g, pointer, &x, &y, &mask);
    if (!(mask & GDK_BUTTON1_MASK)) return;  // released before the request came
    if (w.layer) {
      w.drag_offset = {double(x), double(y)};
      w.following = true;
      return;
    }
    int root_x = 0, root_y = 0;
    gdk_window_get_root_coords(g, x, y, &root_x, &root_y);
    w.expect_until = {};  // the moves from here on are the user's
    w.drag_offset = {double(x), double(y)};
    w.move_asked = Clock::now();
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, root_x, root_y, GDK_CURRENT_TIME);
    // Not every window manager tells a window it moved while it moves it:
    // its place is read until the button comes up.
    if (w.drag_timer == 0) w.drag_timer = g_timeout_add(DRAG_POLL_MS, +[](gpointer p) -> gboolean {
      auto* nw = static_cast<NativeWindow*>(p);
      nw->owner->configured(*nw);
      if (left_button_held(nw->window)) return G_SOURCE_CONTINUE;
      nw->owner->configured(*nw);  // where the release left it
      nw->drag_timer = 0;
      nw->following = false;
      if (nw->move_grabbed) {
        nw->move_grabbed = false;
        if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(nw->window))) gdk_seat_ungrab(seat);
      }
      hand_release_to_view(*nw);
      return G_SOURCE_REMOVE;
    }, &w);
  }

  // The window manager did not take a move it was asked for (it holds the
  // pointer once it has): the pointer still moves over the window with the
  // button held a moment after. The window then follows it itself, holding
  // the pointer until the button comes up. Answers whether it now follows.
  bool move_not_taken(NativeWindow& w, guint state) {
    if (!w.drag_timer || w.layer || !(state & GDK_BUTTON1_MASK) || Clock::now() - w.move_asked < MOVE_TAKEN_WITHIN) {
      return false;
    }
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
    GdkWindow* g = gtk_widget_get_window(w.window);
    if (!seat || !g) return false;
    w.move_grabbed = gdk_seat_grab(seat, g, GDK_SEAT_CAPABILITY_POINTER, FALSE, nullptr, nullptr, nullptr, nullptr) ==
                     GDK_GRAB_SUCCESS;
    w.following = true;
    return true;
  }

  // The window manager took the pointer at the press that began its move, so
  // the view never saw the button come up and still counts it as held: the
  // page's next press would then start no pointer events (a docked strip
  // could not be pulled down until it was clicked once). The view is handed
  // the release it missed, where the pointer is now.
  static void hand_release_to_view(NativeWindow& w) {
    GdkWindow* g = w.view ? gtk_widget_get_window(GTK_WIDGET(w.view)) : nullptr;
    GdkSeat* seat = w.view ? gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w.view))) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!g || !pointer) return;
    double x = 0, y = 0, root_x = 0, root_y = 0;
    gdk_window_get_device_position_double(g, pointer, &x, &y, nullptr);
    gdk_device_get_position_double(pointer, nullptr, &root_x, &root_y);
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.window = GDK_WINDOW(g_object_ref(g));
    release->button.send_event = TRUE;
    release->button.time = GDK_CURRENT_TIME;
    release->button.x = x;
    release->button.y = y;
    release->button.x_root = root_x;
    release->button.y_root = root_y;
    release->button.state = GDK_BUTTON1_MASK;  // the state before the release
    release->button.button = 1;
    gdk_event_set_device(release, pointer);
    gtk_widget_event(GTK_WIDGET(w.view), release);
    gdk_event_free(release);
  }

  // A layer surface being dragged: the pointer moved over it (it holds the
  // pointer while the button is down), or the button came up.
  void follow(NativeWindow& w, double x, double y) {
    const Point p{w.applied.position.x + std::round(x - w.drag_offset.x),
                  w.applied.position.y + std::round(y - w.drag_offset.y)};
    if (p == w.applied.position) return;
    move(w, p, w.applied.size);
    w.expect_until = {};
    w.applied.position = p;
    host_.user_moved(w.label, p, w.applied.size);
  }

  void take_focus(NativeWindow& w) {
    const auto& d = w.applied.definition;
    if (!gtk_widget_get_mapped(w.window)) {
      // The map takes it (a window waiting for its page maps later).
      if (w.map_held && !floats(d) && d.focusable) gtk_window_set_focus_on_map(GTK_WINDOW(w.window), TRUE);
      return;
    }
    if (d.role == WindowRole::Popup) {
      // A layer surface without keyboard holds no grab: the compositor sends
      // it nothing from other windows, and GTK's grab within the program
      // only takes its focus away at once, which closes the popover.
      if (!w.layer) grab(w);
      return;
    }
    if (floats(d) || !d.focusable) return;
    gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME);
  }

  // A popup holds the pointer and keyboard while it shows, as a menu does: a
  // click elsewhere or Escape dismisses it.
  void grab(NativeWindow& w) {
    if (w.grabbed) return;
    GdkWindow* g = gtk_widget_get_window(w.window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
    if (!g || !seat) return;
    w.grabbed = gdk_seat_grab(seat, g, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr) ==
                GDK_GRAB_SUCCESS;
  }

  void release_grab(NativeWindow& w) {
    w.grabbed = false;
    w.move_grabbed = false;
    if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window))) gdk_seat_ungrab(seat);
  }

  void dismiss(NativeWindow& w) {
    if (w.grabbed) release_grab(w);
    w.applied.focused = false;
    host_.user_blur(w.label);
  }

  WindowHost host_;
  WebviewOptions options_;
  std::unique_ptr<Preparation> prepared_;
  std::shared_ptr<GLibLoop> loop_ = std::make_shared<GLibLoop>();
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
  WindowShapes shapes_{windows_};
  PageLoader pages_{host_, options_, [this](NativeWindow& w) { show(w); }};
};

}  // namespace host::webview

// The module's entry points (host/webview_module.cpp). First, on the thread
// that loaded the module, while the core starts: what may be readied before
// GTK starts, handed to the second, with the sandbox check's answer (null
// when the sandbox is off).
extern "C" __attribute__((visibility("default"))) void* sorvane_webview_prepare(
    const host::WebviewOptions*, const std::optional<std::string>* sandbox_refusal) {
  auto prepared = std::make_unique<host::webview::Preparation>();
  if (sandbox_refusal) prepared->sandbox_refusal = *sandbox_refusal;
  return prepared.release();
}

// Or, when no backend is made after all (a second launch handing over to the
// first), drops it.
extern "C" __attribute__((visibility("default"))) void sorvane_webview_discard(void* prepared) {
  delete static_cast<host::webview::Preparation*>(prepared);
}

// Then on the thread that runs the main loop: a backend, or null with the
// reason. GTK starts before it asks for what sorvane_webview_prepare gave.
extern "C" __attribute__((visibility("default"))) host::WindowBackend* sorvane_webview_backend(
    const host::WindowHost* host, const host::WebviewOptions* options, const std::function<void*()>* prepared,
    std::string* why_not) {
  auto backend = std::make_unique<host::webview::WebKitBackend>(*host, *options);
  if (!backend->start(*prepared, why_not)) return nullptr;
  return backend.release();
}
