/*
 * Answers where the monitors are, how much of each is free for windows, and where the pointer is,
 * with nothing cached here. read_screens joins the window manager's work area, the RandR monitor
 * list and the Xft.dpi resource, with the whole default screen standing in when no monitor is
 * listed. X11Screens holds just the connection and runs its queries inside Connection::with.
 * main_screen picks the monitor under the pointer and falls back on the first in the list, which
 * is why the primary is put there.
 */
#include "platform/linux/x11_screens.h"

#include "platform/linux/x11_properties.h"

#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace platform {

namespace {

Rect intersect(const Rect& a, const Rect& b) {
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  // A 1920x1080 monitor at 0,0 and a work area of 1920x1053 at 0,27 give 1920x1053 at 0,27.
  const double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return a;  // a work area that misses the monitor says nothing about it
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

double backing_scale(Display* d) {
  // Xlib owns this string and took it when the connection was opened, so a later change of the
  // resource is not seen.
  const char* resources = XResourceManagerString(d);
  if (resources == nullptr) return 1.0;
  XrmDatabase db = XrmGetStringDatabase(resources);
  double scale = 1.0;
  char* type = nullptr;
  XrmValue value{};
  if (db != nullptr && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    // The value points into the database, so it is parsed before the database is destroyed. Text
    // that is no number reads as 0 and fails the range check, leaving 1.0; 144 gives 1.5.
    const double dpi = std::atof(value.addr);
    if (dpi >= 48 && dpi <= 480) scale = dpi / 96.0;
  }
  if (db) XrmDestroyDatabase(db);
  return scale;
}

// Call inside Connection::with.
std::vector<Screen> read_screens(Display* d) {
  const Window root = DefaultRootWindow(d);
  std::vector<Screen> out;
  const double scale = backing_scale(d);
  // The work area of the current desktop (x, y, width, height per desktop).
  std::optional<Rect> work;
  const auto areas = x11::cardinal_list_property(d, root, "_NET_WORKAREA");
  if (areas.size() >= 4) {
    const size_t desk = static_cast<size_t>(x11::cardinal_property(d, root, "_NET_CURRENT_DESKTOP").value_or(0));
    // With 8 values, desktop 1 starts at 4, as its last index, 7, is in range; desktop 2 would
    // need index 11, so the first desktop's area is used.
    const size_t at = (desk * 4 + 3 < areas.size()) ? desk * 4 : 0;
    work = Rect{static_cast<double>(areas[at]), static_cast<double>(areas[at + 1]), static_cast<double>(areas[at + 2]),
                static_cast<double>(areas[at + 3])};
  }
  int event_base = 0, error_base = 0, count = 0;
  XRRMonitorInfo* monitors = nullptr;
  // True asks for active monitors only.
  if (XRRQueryExtension(d, &event_base, &error_base)) monitors = XRRGetMonitors(d, root, True, &count);
  for (int i = 0; monitors != nullptr && i < count; ++i) {
    Screen s;
    if (char* name = XGetAtomName(d, monitors[i].name)) {
      s.name = name;
      XFree(name);
    }
    s.frame = Rect{static_cast<double>(monitors[i].x), static_cast<double>(monitors[i].y),
                   static_cast<double>(monitors[i].width), static_cast<double>(monitors[i].height)};
    s.visible_frame = work ? intersect(s.frame, *work) : s.frame;
    s.backing_scale = scale;
    if (monitors[i].primary) {
      out.insert(out.begin(), std::move(s));
    } else {
      out.push_back(std::move(s));
    }
  }
  if (monitors) XRRFreeMonitors(monitors);
  if (out.empty()) {
    Screen s;
    s.name = "screen";
    s.frame = Rect{0, 0, static_cast<double>(DisplayWidth(d, DefaultScreen(d))),
                   static_cast<double>(DisplayHeight(d, DefaultScreen(d)))};
    s.visible_frame = work ? intersect(s.frame, *work) : s.frame;
    s.backing_scale = scale;
    out.push_back(std::move(s));
  }
  return out;
}

// The pointer on the root window: where it is and which buttons and
// modifiers are down. Nothing when it is on another screen.
struct PointerState {
  int x = 0, y = 0;
  unsigned int mask = 0;
};

std::optional<PointerState> query_pointer(Display* d) {
  Window root_ret = None, child = None;
  int wx = 0, wy = 0;
  PointerState p;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &p.x, &p.y, &wx, &wy, &p.mask)) return std::nullopt;
  return p;
}

std::pair<double, double> pointer(Display* d) {
  const auto p = query_pointer(d);
  // The origin stands in for an unknown position, so main_screen then prefers a monitor that
  // covers 0,0.
  if (!p) return {0, 0};
  return {static_cast<double>(p->x), static_cast<double>(p->y)};
}

bool left_held(Display* d) {
  const auto p = query_pointer(d);
  return p && (p->mask & Button1Mask) != 0;
}

class X11Screens final : public Screens {
 public:
  explicit X11Screens(std::shared_ptr<x11::Connection> connection) : connection_(std::move(connection)) {}

  std::vector<Screen> all() const override { return connection_->with(read_screens); }

  std::optional<Screen> main_screen() const override {
    // Monitors and pointer are read in one call, so the two are taken as close together as
    // possible.
    auto [screens, at] = connection_->with([](Display* d) { return std::make_pair(read_screens(d), pointer(d)); });
    if (screens.empty()) return std::nullopt;
    for (auto& s : screens) {
      if (s.frame.contains(at.first, at.second)) return s;
    }
    return screens.front();
  }

  std::optional<Screen> screen_at(double x, double y) const override {
    // Where monitors overlap, as mirrored ones do, the first in the list wins, so the primary
    // comes before the others.
    for (auto& s : all()) {
      if (s.frame.contains(x, y)) return s;
    }
    return std::nullopt;
  }

  std::pair<double, double> mouse_location() const override { return connection_->with(pointer); }
  bool left_button_held() const override { return connection_->with(left_held); }

 private:
  const std::shared_ptr<x11::Connection> connection_;
};

}  // namespace

std::shared_ptr<Screens> x11_screens(std::shared_ptr<x11::Connection> connection) {
  return std::make_shared<X11Screens>(std::move(connection));
}

}  // namespace platform
