/*
 * Lists the desktop's client windows by reading the window manager's properties off the root
 * window, then describing each window in turn. The whole listing runs in one use of the shared
 * connection, and nothing is cached between calls.
 */
#include "platform/linux/x11_window_list.h"

#include "platform/linux/x11_properties.h"

namespace platform {
namespace {

// Call inside Connection::with.
std::optional<DesktopWindow> describe(Display* d, Window root, Window w) {
  XWindowAttributes attrs{};
  // A window that closed between the listing and this read is left out.
  if (XGetWindowAttributes(d, w, &attrs) == 0) return std::nullopt;
  DesktopWindow out;
  // X resource ids fit in 32 bits, so the window capture can turn this back into the Window it
  // came from.
  out.id = static_cast<uint32_t>(w);
  int x = 0, y = 0;
  Window child = 0;
  // attrs.x and attrs.y are relative to the parent, often the window manager's frame, so the
  // position is translated to the root. The bounds cover the client area without the frame's
  // decorations.
  XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
  out.bounds = Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(attrs.width),
                    static_cast<double>(attrs.height)};
  if (auto cls = x11::wm_class(d, w)) {
    out.instance = cls->first;
    out.window_class = cls->second;
  }
  out.title = x11::text_property(d, w, "_NET_WM_NAME", "WM_NAME").value_or("");
  out.pid = static_cast<int32_t>(x11::cardinal_property(d, w, "_NET_WM_PID").value_or(0));

  bool hidden = false;
  bool above = false;
  const Atom hidden_state = x11::atom(d, "_NET_WM_STATE_HIDDEN");
  const Atom above_state = x11::atom(d, "_NET_WM_STATE_ABOVE");
  for (Atom a : x11::atom_list_property(d, w, "_NET_WM_STATE")) {
    if (a == hidden_state) hidden = true;
    if (a == above_state) above = true;
  }
  // Both tests are needed: a window may stay mapped while its manager marks it hidden.
  out.on_screen = attrs.map_state == IsViewable && !hidden;
  // The window's own first choice of type counts (EWMH lists them in order
  // of preference); no type is a normal window.
  const auto types = x11::atom_list_property(d, w, "_NET_WM_WINDOW_TYPE");
  // Types listed as dialog, then normal, make the window not normal, because only the front entry
  // is compared.
  out.normal_layer = !above && (types.empty() || types.front() == x11::atom(d, "_NET_WM_WINDOW_TYPE_NORMAL"));
  return out;
}

class X11WindowList final : public WindowList {
 public:
  explicit X11WindowList(std::shared_ptr<x11::Connection> connection) : connection_(std::move(connection)) {}

  bool supported(std::string*) const override { return true; }

  std::optional<std::vector<DesktopWindow>> windows() override {
    return connection_->with([](Display* d) -> std::optional<std::vector<DesktopWindow>> {
      const Window root = DefaultRootWindow(d);
      // No window manager gives nullopt, which callers can tell from an empty list, meaning a
      // manager without windows.
      if (!x11::window_property(d, root, "_NET_SUPPORTING_WM_CHECK")) return std::nullopt;
      auto ids = x11::window_list_property(d, root, "_NET_CLIENT_LIST_STACKING");
      // An absent and an empty stacking list look alike here; the fallback's order need not be the
      // stacking order.
      if (ids.empty()) ids = x11::window_list_property(d, root, "_NET_CLIENT_LIST");
      std::vector<DesktopWindow> out;
      out.reserve(ids.size());
      for (Window w : ids) {
        if (auto window = describe(d, root, w)) out.push_back(std::move(*window));
      }
      return out;
    });
  }

 private:
  const std::shared_ptr<x11::Connection> connection_;
};

}  // namespace

std::shared_ptr<WindowList> x11_window_list(std::shared_ptr<x11::Connection> connection) {
  return std::make_shared<X11WindowList>(std::move(connection));
}

}  // namespace platform
