// The native window backend of a Linux desktop: each window record becomes a
// GTK window holding a WebKitWebView that loads the window's page from the
// loopback bridge. Built as a module of its own (sorvane-webview.so), loaded
// by host/webview_module.cpp only where a display exists; it links GTK and
// WebKitGTK and none of the core: the core reaches it through
// host/window_backend.h alone.
//
// Memory: every view after the first shares the first one's web process
// ("related-view"), and the views draw without accelerated compositing,
// which on software rendering costs twice the memory and a slower first frame.
// A web process (and a network process) per window would cost about 50 MiB
// each.
//
// Sharing a web process means sharing one cookie jar: every page holds every
// window's cookie. So each view also gets its window's page key
// (host/bridge_auth.h) in a script that runs before its page's own, in that
// view alone; the page hands it to its bridge socket, which needs it. Another
// window's page, holding the cookie but not the key, is refused.
//
// A window hidden when it opens (the popover) loads its page when it first
// shows, a moment in the warm web process; until then its page costs nothing.
// The pill is the exception: a dictation shows it at once, so its page loads
// with the others.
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

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/webview/page_permissions.h"
#include "host/window_backend.h"

namespace host::webview {
namespace {

using Clock = std::chrono::steady_clock;

// How long a move or resize the backend asked for may take to show in the
// window's configure events before they count as the user's again.
constexpr auto REQUEST_GRACE = std::chrono::milliseconds(500);

// The opaque colour transparent windows take where the desktop composites nothing.
constexpr GdkRGBA OPAQUE_FALLBACK{0.11, 0.11, 0.12, 1.0};

// Without a compositor a transparent floating window is cut to what its page
// paints, looked at this often while it shows.
constexpr guint SHAPE_PERIOD_MS = 250;

// --- the main loop ---------------------------------------------------------

class GLibLoop final : public MainLoopDriver, public std::enable_shared_from_this<GLibLoop> {
 public:
  GLibLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GLibLoop() override { g_main_loop_unref(loop_); }

  void run(std::function<void()> drain) override {
    drain_ = std::move(drain);
    g_main_loop_run(loop_);
  }

  void wake() override {
    if (scheduled_.exchange(true)) return;
    // An idle source, never a call in place: work posted on the main thread
    // waits its turn. It holds the loop weakly: a wake may outlive it.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GLibLoop::drain_now, new std::weak_ptr<GLibLoop>(weak_from_this()),
                    [](gpointer p) { delete static_cast<std::weak_ptr<GLibLoop>*>(p); });
  }

  void quit() override { g_main_loop_quit(loop_); }

 private:
  static gboolean drain_now(gpointer p) {
    if (auto self = static_cast<std::weak_ptr<GLibLoop>*>(p)->lock()) {
      self->scheduled_.store(false);
      if (self->drain_) self->drain_();
    }
    return G_SOURCE_REMOVE;
  }

  GMainLoop* loop_;
  std::function<void()> drain_;
  std::atomic<bool> scheduled_{false};
};

// --- before GTK starts (the module's loading thread) ------------------------

// Whether bubblewrap, which holds the web content's sandbox, can start here:
// it is tried once, off the main thread.
class SandboxProbe {
 public:
  // Starts the try; done() waits for it.
  SandboxProbe() {
    gchar* bwrap = g_find_program_in_path("bwrap");
    if (!bwrap) {
      refusal_ = "bubblewrap (bwrap) is not installed";
      return;
    }
    gchar* argv[] = {bwrap, const_cast<gchar*>("--ro-bind"), const_cast<gchar*>("/"), const_cast<gchar*>("/"),
                     const_cast<gchar*>("--unshare-all"), const_cast<gchar*>("--die-with-parent"),
                     const_cast<gchar*>("true"), nullptr};
    GError* error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid_, nullptr, nullptr, &err_,
                                  &error)) {
      refusal_ = std::string("bubblewrap did not run: ") + (error ? error->message : "unknown error");
      pid_ = 0;
    }
    if (error) g_error_free(error);
    g_free(bwrap);
  }

  // Nothing when the sandbox can start, else why not.
  std::optional<std::string> done() {
    if (pid_ == 0) return refusal_;
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (text.size() < 4096) text.append(buf, static_cast<size_t>(n));
    }
    ::close(err_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    g_spawn_close_pid(pid_);
    pid_ = 0;
    if (g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return "bubblewrap refused" + (text.empty() ? std::string() : ": " + text);
  }

 private:
  GPid pid_ = 0;
  gint err_ = -1;
  std::optional<std::string> refusal_;
};

// What the loading thread prepared, for the backend on the main thread.
struct Preparation {
  bool sandbox_checked = false;
  std::optional<std::string> sandbox_refusal;  // why the sandbox cannot start
};

// --- windows ---------------------------------------------------------------

class WebKitBackend;

struct NativeWindow {
  WebKitBackend* owner = nullptr;
  std::string label;
  std::string wm_class;  // the X11 class name; the application id on Wayland
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowSnapshot applied;  // the record as last applied (or reported)
  bool layer = false;      // a layer-shell surface (Wayland)
  bool grabbed = false;    // a popup holding the pointer and keyboard
  bool page_waiting = false;  // its page loads when it first shows
  std::string page_origin;    // of the page address it was last given ("http://127.0.0.1:<port>/")
  bool committed = false;     // a page of it has committed
  // Running while the page it was last given has not committed: loads it
  // again when page_wait (page_patience, doubled at each try) runs out.
  guint page_timer = 0;
  int64_t page_wait = 0;  // ms
  // Shown by its record but not mapped yet: its first page has not committed.
  bool map_held = false;
  guint hold_timer = 0;
  // Cut to its page's painted pixels (a transparent window without a compositor).
  bool shaped = false;
  guint shape_timer = 0;
  GCancellable* shape_cancel = nullptr;
  // A move or resize asked for and not yet seen in a configure event.
  Clock::time_point expect_until{};
  Point expect_position;
  Size expect_size;
};

int rounded(double v) { return static_cast<int>(std::lround(v)); }

bool floats(const WindowDefinition& d) { return d.role != WindowRole::Normal; }

std::string class_of(const WindowDefinition& d) {
  return d.window_class.empty() ? "sorvane-" + d.label : d.window_class;
}

std::string origin_of(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto path = url.find('/', scheme + 3);
  return path == std::string::npos ? url + "/" : url.substr(0, path + 1);
}

std::string fragment_of(const std::string& url) {
  const auto hash = url.find('#');
  return hash == std::string::npos ? std::string() : url.substr(hash);
}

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
    screen_ = gdk_screen_get_default();
    composited_ = screen_ && gdk_screen_is_composited(screen_) && gdk_screen_get_rgba_visual(screen_);
    // An X11 window maps at the size it asks for. (A Wayland compositor may
    // size a window as it maps it: held, that would come while its page is
    // busy starting, and wait for it.)
    hold_maps_ = true;
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) hold_maps_ = false;
#endif
#ifdef SORVANE_HAVE_LAYER_SHELL
#ifdef GDK_WINDOWING_WAYLAND
    layer_shell_ = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) && gtk_layer_is_supported();
#endif
#endif
    // Nothing of a page is kept on disk: no cache, no cookie jar (the window
    // secrets live in cookies).
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string sandbox = "off for tests";
    if (options_.sandbox) {
      const auto refusal = sandbox_refusal();
      if (!refusal) {
        webkit_web_context_set_sandbox_enabled(context_, TRUE);
        sandbox = "on";
      } else {
        const std::string& why = *refusal;
        sandbox = "off: " + why;
        host_.log("the web content sandbox cannot start here (" + why + "); pages run without it", true);
      }
    }
    settings_ = webkit_settings_new();
    // Software rendering composites slowly and at twice the memory.
    webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
    webkit_settings_set_enable_developer_extras(settings_, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings_, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings_, FALSE);
    // The pages may capture the microphone (the visualizer's demo): which
    // page may is the permission handler's choice. The machine's devices
    // only, but in tests that ask for WebKit's made-up ones. (Capture starts
    // GStreamer in the web process when a page first asks, not before.)
    webkit_settings_set_enable_media_stream(settings_, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings_, options_.mock_capture_devices);
    // Routine: what the sandbox's refusal means was said above.
    if (host_.debug) {
      host_.debug(std::string("windows are native web views (WebKitGTK ") + std::to_string(webkit_get_major_version()) +
                  "." + std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()) +
                  "; " + (composited_ ? "composited" : "no compositor: transparent windows are opaque") +
                  (layer_shell_ ? "; layer shell" : "") + "; sandbox " + sandbox + ")");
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
    nw->label = d.label;
    nw->wm_class = class_of(d);
    GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    nw->window = GTK_WIDGET(win);

    // What the window manager reads when the window maps: before anything shows.
    const std::string wm_class = class_of(d);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(win, wm_class.c_str(), "Sorvane");
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_role(win, wm_class.c_str());
    gtk_window_set_decorated(win, d.decorations);
    gtk_window_set_deletable(win, d.closable);
    if (d.role == WindowRole::Overlay) {
      gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    } else if (d.role == WindowRole::Popup) {
      gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    }
    if (floats(d) || !d.focusable) {
      // Showing it never takes the keyboard from the application in front.
      gtk_window_set_accept_focus(win, FALSE);
      gtk_window_set_focus_on_map(win, FALSE);
    } else {
      gtk_window_set_focus_on_map(win, d.focus);
    }
    const bool transparent = d.transparent && floats(d);
    if (transparent) {
      // Composited: an RGBA window the page shows through. Otherwise an
      // opaque one, cut to the page's painted pixels.
      if (composited_) gtk_widget_set_visual(nw->window, gdk_screen_get_rgba_visual(screen_));
      nw->shaped = !composited_;
      gtk_widget_set_app_paintable(nw->window, TRUE);
      g_signal_connect(win, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer p) -> gboolean {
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
                       nw);
    }
#ifdef SORVANE_HAVE_LAYER_SHELL
    if (layer_shell_ && floats(d)) {
      gtk_layer_init_for_window(win);
      gtk_layer_set_namespace(win, wm_class.c_str());
      gtk_layer_set_layer(win, d.role == WindowRole::Overlay ? GTK_LAYER_SHELL_LAYER_OVERLAY : GTK_LAYER_SHELL_LAYER_TOP);
      gtk_layer_set_keyboard_mode(win, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
      gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
      gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
      nw->layer = true;
    }
#endif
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

    nw->view = make_view(d.label, transparent);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(nw->view));
    if (transparent) {
      // Once the view is in its window, whose visual decides what it can show.
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(nw->view, &clear);
    }
    connect(*nw);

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
    none.ordered_front = s.ordered_front;
    nw->applied = none;
    gtk_window_set_keep_above(win, s.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, d.skip_taskbar || floats(d));
    gtk_window_set_skip_pager_hint(win, d.skip_taskbar || floats(d));
    windows_[d.label] = std::move(w);
    if (nw->shaped) start_shaping(*nw);
    // A shown window's page starts loading before the window maps, so the
    // web process works on it while the window manager does its part.
    if (s.visible || d.role == WindowRole::Overlay) {
      load_page(*nw);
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
  }

 private:
  // Why the web content's sandbox cannot start here, if it cannot: asked
  // with GTK running, after the loading thread's try of bubblewrap.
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
    if (!prepared_->sandbox_checked) prepared_->sandbox_refusal = SandboxProbe().done();
    return prepared_->sandbox_refusal;
  }

  WebKitWebView* make_view(const std::string& label, bool transparent) {
    // Later views share the first living view's web process.
    WebKitWebView* related = nullptr;
    for (auto& [label, w] : windows_) {
      if (w->view) {
        related = w->view;
        break;
      }
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (auto key = host_.page_key(label)) {
      // The key is hex digits: nothing in it needs quoting.
      const std::string source =
          "Object.defineProperty(window, \"sorvanePageKey\", { value: \"" + *key + "\" });";
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    if (auto script = options_.page_scripts.find(label); script != options_.page_scripts.end()) {
      WebKitUserScript* added =
          webkit_user_script_new(script->second.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, added);
      webkit_user_script_unref(added);
    }
    if (!options_.page_style.empty()) {
      WebKitUserStyleSheet* style =
          webkit_user_style_sheet_new(options_.page_style.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
      webkit_user_content_manager_add_style_sheet(content, style);
      webkit_user_style_sheet_unref(style);
    }
    if (transparent) {
      // The page's own background would fill the window: the desktop shows through instead.
      WebKitUserStyleSheet* clear = webkit_user_style_sheet_new(
          "html, body { background: transparent !important; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
      webkit_user_content_manager_add_style_sheet(content, clear);
      webkit_user_style_sheet_unref(clear);
    }
    GObject* view = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings_,
                                                    "user-content-manager", content, nullptr))
                            : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings",
                                                    settings_, "user-content-manager", content, nullptr));
    g_object_unref(content);
    return WEBKIT_WEB_VIEW(view);
  }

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
                       nw->owner->apply_input_shape(*nw);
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
    g_signal_connect(w.window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       if (!nw->grabbed || e->keyval != GDK_KEY_Escape) return FALSE;
                       nw->owner->dismiss(*nw);
                       return TRUE;
                     }),
                     &w);
    g_signal_connect(w.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer p) {
                       auto* nw = static_cast<NativeWindow*>(p);
                       // Never loaded (it shares the process that ended): it loads when it first shows.
                       if (nw->page_waiting) return;
                       const std::string why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                   ? "out of memory"
                                                   : "ended by the program";
                       const std::string ended = "the page of window \"" + nw->label + "\" ended (" + why + ")";
                       if (nw->page_timer) {
                         // It ended before it came: the page watch loads it again
                         // when its wait runs out, each wait twice the last, so a
                         // web process that cannot start is not started again and
                         // again without pause.
                         nw->owner->host_.log(ended + " while loading; loading it again when its wait runs out",
                                              true);
                         return;
                       }
                       nw->owner->host_.log(ended + "; loading it again", true);
                       nw->owner->load_again(*nw);
                     }),
                     &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                       auto* nw = static_cast<NativeWindow*>(p);
                       if (event != WEBKIT_LOAD_COMMITTED) return;
                       nw->committed = true;
                       nw->owner->page_arrived(*nw);
                       nw->owner->release_map(*nw, true);
                     }),
                     &w);
    g_signal_connect(w.view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       nw->owner->release_map(*nw, true);  // shows what WebKit shows for it
                       if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
                       nw->owner->host_.log("the page of window \"" + nw->label + "\" did not load: " +
                                                (error ? error->message : "unknown error"),
                                            true);
                       return FALSE;
                     }),
                     &w);
    g_signal_connect(w.view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                         webkit_policy_decision_ignore(decision);  // links go to the system's browser
                         return TRUE;
                       }
                       if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                       auto* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       const std::string& origin = nw->owner->origin_;
                       // A window shows the program's own pages, nothing else.
                       if (uri && !origin.empty() && std::string(uri).rfind(origin, 0) != 0 &&
                           std::string(uri) != "about:blank") {
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                       return FALSE;
                     }),
                     &w);
    g_signal_connect(w.view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer p) -> gboolean {
                       auto* nw = static_cast<NativeWindow*>(p);
                       nw->owner->answer(*nw, request);
                       return TRUE;
                     }),
                     &w);
    g_signal_connect(w.view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer) -> gboolean {
                       // A desktop program's pages offer the edit menu in text fields only.
                       return !webkit_hit_test_result_context_is_editable(hit);
                     }),
                     nullptr);
  }

  // A page asks for a permission: granted only as page_permissions.h says,
  // refused out loud otherwise (WebKit would refuse one left unanswered, in
  // silence).
  void answer(NativeWindow& w, WebKitPermissionRequest* request) {
    const PermissionAsk ask = permission_asked(request);
    const gchar* uri = webkit_web_view_get_uri(w.view);
    const std::string page = uri ? uri : "";
    if (may_grant(ask, page, w.page_origin)) {
      webkit_permission_request_allow(request);
      return;
    }
    webkit_permission_request_deny(request);
    host_.log("refused " + asked_for(ask) + " to the page of window \"" + w.label + "\" (" +
                  origin_for_log(page) + ")",
              true);
  }

  static PermissionAsk permission_asked(WebKitPermissionRequest* request) {
    PermissionAsk ask;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      ask.kind = PermissionKind::Media;
      ask.microphone = webkit_user_media_permission_is_for_audio_device(media);
      ask.camera = webkit_user_media_permission_is_for_video_device(media);
      ask.screen = webkit_user_media_permission_is_for_display_device(media);
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
      ask.kind = PermissionKind::DeviceList;
    } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
      ask.other = "the location";
    } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
      ask.other = "notifications";
    } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
      ask.other = "locking the pointer";
    } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
      ask.other = "reading the clipboard";
    } else if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
      ask.other = "another site's stored data";
    } else if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) {
      ask.other = "protected media";
    } else if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request)) {
      ask.other = "installing media plugins";
    } else {
      ask.other = G_OBJECT_TYPE_NAME(request);
    }
    return ask;
  }

  void destroy(NativeWindow& w) {
    if (!w.window) return;
    release_map(w, false);
    if (w.grabbed) release_grab(w);
    if (w.shape_timer) g_source_remove(w.shape_timer);
    w.shape_timer = 0;
    page_arrived(w);
    if (w.shape_cancel) {
      g_cancellable_cancel(w.shape_cancel);
      g_object_unref(w.shape_cancel);
      w.shape_cancel = nullptr;
    }
    g_signal_handlers_disconnect_by_data(w.view, &w);
    g_signal_handlers_disconnect_by_data(w.window, &w);
    gtk_widget_destroy(w.window);
    w.window = nullptr;
    w.view = nullptr;
  }

  // Shows nothing until the page has painted, then what it paints.
  void start_shaping(NativeWindow& w) {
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
      static_cast<NativeWindow*>(p)->owner->reshape(*static_cast<NativeWindow*>(p));
      return G_SOURCE_CONTINUE;
    }, &w);
  }

  void reshape(NativeWindow& w) {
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
          nw->owner->redraw_others(*nw);
          cairo_surface_destroy(painted);
        },
        &w);
  }

  void redraw_others(NativeWindow& w) {
    for (auto& [label, other] : windows_) {
      if (other.get() != &w && other->window) gtk_widget_queue_draw(other->window);
    }
  }

  // A window waits to map until its first page commits, options_.map_hold at
  // most from when that page starts loading. Drawing a web view whose page is on
  // its way blocks this thread until the web process answers (half a second
  // at most), and the load itself needs this thread: a window mapped early
  // stalls its own first page.
  void hold_map(NativeWindow& w) {
    if (w.map_held) return;
    w.map_held = true;
    if (!w.page_waiting) time_hold(w);  // else load_page starts the clock
  }

  void time_hold(NativeWindow& w) {
    if (w.hold_timer) return;
    const auto hold = static_cast<guint>(std::max<int64_t>(0, options_.map_hold.count()));
    w.hold_timer = g_timeout_add(hold, +[](gpointer p) -> gboolean {
      auto* nw = static_cast<NativeWindow*>(p);
      nw->hold_timer = 0;
      nw->owner->release_map(*nw, true);
      return G_SOURCE_REMOVE;
    }, &w);
  }

  // Ends the hold; maps the window when `show` and its record shows it.
  void release_map(NativeWindow& w, bool show) {
    if (w.hold_timer) g_source_remove(w.hold_timer);
    w.hold_timer = 0;
    if (!w.map_held) return;
    w.map_held = false;
    if (show && w.applied.visible) {
      gtk_widget_show_all(w.window);
      reshape(w);
    }
  }

  void load_page(NativeWindow& w) {
    w.page_waiting = false;
    if (w.map_held) time_hold(w);
    // The window exists on the display (unmapped: nothing draws) before its
    // page loads. Pages loading in views never realized, waiting for their
    // windows to map, could stall for good: two web processes started for the
    // views that share one, and neither page loaded, even once the windows
    // mapped (under load, now and then).
    if (hold_maps_ && !gtk_widget_get_realized(w.window)) gtk_widget_realize(w.window);
    if (auto address = host_.page_address(w.label)) {
      if (origin_.empty()) origin_ = origin_of(*address);
      w.page_origin = origin_of(*address);
      webkit_web_view_load_uri(w.view, (*address + fragment_of(w.applied.definition.url)).c_str());
      watch_page(w);
    } else {
      host_.log("window \"" + w.label + "\" has no page address", true);
    }
  }

  // Now and then (about one start in a hundred here, with the sandbox on)
  // the web process WebKit starts for the first pages is gone before it holds
  // them: the views get fresh processes once their windows map, but the loads
  // that were under way never arrive, and the windows would stay empty for
  // good. Loading the page again gets it there.
  void watch_page(NativeWindow& w) {
    if (w.page_timer) g_source_remove(w.page_timer);
    const int64_t patience = std::max<int64_t>(1, options_.page_patience.count());
    w.page_wait = w.page_wait == 0 ? patience : std::min(w.page_wait * 2, patience << 6);
    w.page_timer = g_timeout_add(static_cast<guint>(w.page_wait), +[](gpointer p) -> gboolean {
      auto* nw = static_cast<NativeWindow*>(p);
      nw->page_timer = 0;
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(nw->page_wait) / 1000.0);
      nw->owner->host_.log("the page of window \"" + nw->label + "\" has not come in " + seconds +
                               " s; loading it again",
                           true);
      nw->owner->load_page(*nw);
      return G_SOURCE_REMOVE;
    }, &w);
  }

  void page_arrived(NativeWindow& w) {
    if (w.page_timer) g_source_remove(w.page_timer);
    w.page_timer = 0;
    w.page_wait = 0;
  }

  void load_again(NativeWindow& w) {
    auto it = windows_.find(w.label);
    if (it == windows_.end()) return;
    load_page(w);
  }

  // Makes the window match the record, one difference at a time.
  void apply(NativeWindow& w, const WindowSnapshot& s) {
    GtkWindow* win = GTK_WINDOW(w.window);
    WindowSnapshot& a = w.applied;
    const auto& d = s.definition;
    if (s.title != a.title) gtk_window_set_title(win, s.title.c_str());
    if (s.always_on_top != a.always_on_top) gtk_window_set_keep_above(win, s.always_on_top);
    if (s.min_size != a.min_size || a.size.width < 0) set_limits(w, s);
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
    if (shape_changed) apply_input_shape(w);

    // A window mapped now takes the focus by mapping, when the record gives
    // it: a second request on top would reach the window manager later and
    // could take the keyboard back from whatever the user chose meanwhile.
    const bool mapping = s.visible && !a.visible;
    if (s.visible != a.visible) {
      a.visible = s.visible;
      if (s.visible) {
        if (w.page_waiting) load_page(w);
        if (!floats(d) && d.focusable) gtk_window_set_focus_on_map(win, s.focused);
        if (hold_maps_ && !w.committed) {
          hold_map(w);
        } else {
          gtk_widget_show_all(w.window);
          reshape(w);
        }
      } else {
        release_map(w, false);
        if (w.grabbed) release_grab(w);
        gtk_widget_hide(w.window);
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
      if (GdkWindow* g = gtk_widget_get_window(w.window)) gdk_window_raise(g);
    }
    if (s.reloads != a.reloads) {
      a.reloads = s.reloads;
      if (!w.page_waiting) webkit_web_view_reload(w.view);  // a waiting page loads afresh anyway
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
  // normal window. Floating windows go only where the program puts them.
  void configured(NativeWindow& w) {
    if (floats(w.applied.definition) || !gtk_widget_get_mapped(w.window)) return;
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

  // Clicks reach the window inside its input region only while it ignores
  // cursor events; everywhere otherwise.
  void apply_input_shape(NativeWindow& w) {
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
  GdkScreen* screen_ = nullptr;
  bool composited_ = false;
  bool layer_shell_ = false;
  bool hold_maps_ = false;  // shown windows wait for their first page (not on Wayland)
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::string origin_;  // the pages' origin, "http://127.0.0.1:<port>/"
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
};

}  // namespace
}  // namespace host::webview

// The module's entry points (host/webview_module.cpp). First, on the thread
// that loaded the module, while the core starts: what may be readied before
// GTK starts, handed to the second.
extern "C" __attribute__((visibility("default"))) void* sorvane_webview_prepare(const host::WebviewOptions* options) {
  auto prepared = std::make_unique<host::webview::Preparation>();
  if (options->sandbox) {
    prepared->sandbox_refusal = host::webview::SandboxProbe().done();
    prepared->sandbox_checked = true;
  }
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
