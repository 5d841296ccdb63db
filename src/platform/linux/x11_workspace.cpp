/*
 * Answers which applications run and which is in front, by reading window manager properties and
 * turning a window's class and process id into an application. The workspace object and the free
 * functions share that conversion, and each question makes a fresh read over the shared
 * connection, so answers are never older than the call.
 */
#include "platform/linux/x11_workspace.h"

#include "platform/ascii_text.h"
#include "platform/linux/x11_properties.h"

#include <set>

namespace platform {

namespace {

// Call inside Connection::with.
std::optional<RunningApplication> application_of(Display* d, Window w) {
  // A window without WM_CLASS cannot be named, so it counts as no application even when it has a
  // process id.
  auto cls = x11::wm_class(d, w);
  if (!cls) return std::nullopt;
  RunningApplication app;
  // The instance name stands in for an empty class: class "" with instance "xterm" gives the name
  // "xterm".
  app.name = !cls->second.empty() ? cls->second : cls->first;
  app.bundle_id = ascii::lower(app.name);
  app.pid = static_cast<int32_t>(x11::cardinal_property(d, w, "_NET_WM_PID").value_or(0));
  return app;
}

class X11Workspace final : public Workspace {
 public:
  explicit X11Workspace(std::shared_ptr<x11::Connection> connection) : connection_(std::move(connection)) {}

  std::optional<RunningApplication> frontmost_application() override {
    return connection_->with([](Display* d) -> std::optional<RunningApplication> {
      const auto active = x11::window_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
      if (!active) return std::nullopt;
      return application_of(d, *active);
    });
  }

  std::optional<bool> frontmost_window_is_fullscreen() override {
    // x11_active_window enters Connection::with itself, so it is called directly here. Nullopt
    // means no active window, which differs from a window that is not full screen.
    auto active = x11_active_window(*connection_);
    if (!active) return std::nullopt;
    return active->fullscreen;
  }

  std::vector<RunningApplication> running_applications() override {
    return connection_->with([](Display* d) {
      std::vector<RunningApplication> out;
      std::set<std::string> seen;
      for (Window w : x11::window_list_property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST")) {
        auto app = application_of(d, w);
        if (!app) continue;
        // The prefixes keep a class called "4321" apart from process 4321. Two windows of process
        // 4321 share the key "pid:4321", and the one listed first supplies the name.
        const std::string key = app->pid != 0 ? "pid:" + std::to_string(app->pid) : "class:" + app->bundle_id;
        if (seen.insert(key).second) out.push_back(std::move(*app));
      }
      return out;
    });
  }

 private:
  const std::shared_ptr<x11::Connection> connection_;
};

}  // namespace

std::shared_ptr<Workspace> x11_workspace(std::shared_ptr<x11::Connection> connection) {
  return std::make_shared<X11Workspace>(std::move(connection));
}

std::optional<ActiveWindow> x11_active_window(x11::Connection& connection) {
  return connection.with([](Display* d) -> std::optional<ActiveWindow> {
    const Window root = DefaultRootWindow(d);
    const auto active = x11::window_property(d, root, "_NET_ACTIVE_WINDOW");
    if (!active) return std::nullopt;
    ActiveWindow out;
    // The application stays empty when the window has no WM_CLASS; the title, frame and
    // full-screen flag are still read.
    if (auto app = application_of(d, *active)) out.application = std::move(*app);
    out.title = x11::text_property(d, *active, "_NET_WM_NAME", "WM_NAME").value_or("");
    XWindowAttributes attrs{};
    // If the window closed since the property was read, the frame keeps its default value and the
    // result is still returned.
    if (XGetWindowAttributes(d, *active, &attrs) != 0) {
      int x = 0, y = 0;
      Window child = None;
      XTranslateCoordinates(d, *active, root, 0, 0, &x, &y, &child);
      out.frame = Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(attrs.width),
                       static_cast<double>(attrs.height)};
    }
    const Atom fullscreen = x11::atom(d, "_NET_WM_STATE_FULLSCREEN");
    for (Atom a : x11::atom_list_property(d, *active, "_NET_WM_STATE")) {
      if (a == fullscreen) out.fullscreen = true;
    }
    return out;
  });
}

std::optional<RunningApplication> x11_keyboard_application(x11::Connection& connection) {
  return connection.with([](Display* d) -> std::optional<RunningApplication> {
    auto window = x11::keyboard_window(d);
    // The active window is asked for only when the focus names no window. If the focused window
    // has no WM_CLASS the answer is nothing, without trying the active one.
    if (!window) window = x11::window_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
    if (!window) return std::nullopt;
    return application_of(d, *window);
  });
}

std::string x11_window_manager_name(x11::Connection& connection) {
  return connection.with([](Display* d) -> std::string {
    // The name sits on the small window this property points to, not on the root, so it takes two
    // reads. A manager that sets no name also gives an empty string.
    const auto check = x11::window_property(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK");
    if (!check) return "";
    return x11::text_property(d, *check, "_NET_WM_NAME", "WM_NAME").value_or("");
  });
}

}  // namespace platform
