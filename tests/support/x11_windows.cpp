#include "support/x11_windows.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "support/eventually.h"
#include "support/x11_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace testkit {

namespace {

std::optional<Window> root_window_property(Display* d, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<Window> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    out = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<Window> find_of_class(Display* d, Window w, const std::string& window_class) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint) != 0) {
    const bool match = hint.res_class != nullptr && window_class == hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XWindowAttributes attrs;
    if (match && XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) return w;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < n && !found; ++i) found = find_of_class(d, children[i], window_class);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

std::vector<unsigned long> window_longs(Display* d, unsigned long window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* v = reinterpret_cast<const unsigned long*>(data);
    out.assign(v, v + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

unsigned long wait_for_window_of_class(Display* d, const std::string& window_class, std::chrono::milliseconds limit) {
  std::optional<Window> found;
  eventually(
      [&] {
        X11ErrorTrap trap(d);  // windows of other programs come and go while the tree is walked
        found = find_of_class(d, DefaultRootWindow(d), window_class);
        if (trap.failed()) found.reset();
        return found.has_value();
      },
      limit);
  return found.value_or(None);
}

bool window_manager_running(Display* d) { return root_window_property(d, "_NET_SUPPORTING_WM_CHECK").has_value(); }

unsigned long active_window(Display* d) { return root_window_property(d, "_NET_ACTIVE_WINDOW").value_or(None); }

namespace {

// Whether the server's input focus is `window` or inside it: where typed keys go.
bool focus_within(Display* d, Window window) {
  X11ErrorTrap trap(d);  // a window may go while it is walked up from
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  for (Window w = focus; w != None && w != PointerRoot;) {
    if (w == window) return true;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
    if (children != nullptr) XFree(children);
    if (w == root) return false;
    w = parent;
  }
  return false;
}

// Whether `window` has the property `name`.
bool has_property(Display* d, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool there = XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 0, False, AnyPropertyType, &type,
                                        &format, &count, &after, &data) == Success &&
                     type != None;
  if (data != nullptr) XFree(data);
  return there;
}

// Sends the window manager an EWMH request about `window`, as a pager does.
void ask_window_manager(Display* d, Window window, const char* message, long first, long second) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, message, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = first;
  e.xclient.data.l[1] = second;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// Waits (at most `limit`) until the window manager has handled what this
// connection asked of it so far. It handles requests in the order they came,
// and answers one for the frame a window would get by setting
// _NET_FRAME_EXTENTS on it: once a window of our own that it does not manage
// has them, everything asked before is done.
bool window_manager_caught_up(Display* d, std::chrono::milliseconds limit) {
  const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);  // never mapped
  ask_window_manager(d, probe, "_NET_REQUEST_FRAME_EXTENTS", 0, 0);
  XSync(d, False);
  const bool done = eventually([&] { return has_property(d, probe, "_NET_FRAME_EXTENTS"); }, limit);
  XDestroyWindow(d, probe);
  XSync(d, False);
  return done;
}

}  // namespace

bool activate_window(Display* d, unsigned long window, std::chrono::milliseconds limit) {
  if (!window_manager_running(d)) {
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    long active = static_cast<long>(window);
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
    XSync(d, False);
    return true;
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  ask_window_manager(d, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);  // a pager's request: always honoured
  // Not done when the window was active already: the manager acts on the
  // request later and moves the focus again then. Only once it has handled
  // it does what the root names stay put.
  if (!window_manager_caught_up(d, limit)) return false;
  // The root names the window active once the window manager has moved the
  // focus; typed keys follow the server's focus, checked as well.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return eventually([&] { return active_window(d) == window && focus_within(d, window); },
                    std::max(left, std::chrono::milliseconds(1)));
}

std::vector<std::string> window_atoms(Display* d, unsigned long w, const char* name) {
  X11ErrorTrap trap(d);  // the window may be gone
  std::vector<std::string> out;
  for (unsigned long a : window_longs(d, w, name)) {
    if (char* text = XGetAtomName(d, a)) {
      out.emplace_back(text);
      XFree(text);
    }
  }
  return out;
}

std::optional<Box> frame_on_screen(Display* d, unsigned long w) {
  X11ErrorTrap trap(d);
  XWindowAttributes a{};
  int x = 0, y = 0;
  Window child;
  if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  if (trap.failed()) return std::nullopt;
  return Box{x, y, a.width, a.height};
}

unsigned long managed_window(Display* d, const std::string& window_name, pid_t pid) {
  X11ErrorTrap trap(d);
  for (unsigned long w : window_longs(d, DefaultRootWindow(d), "_NET_CLIENT_LIST")) {
    const auto owner = window_longs(d, w, "_NET_WM_PID");
    if (owner.size() != 1 || owner[0] != static_cast<unsigned long>(pid)) continue;
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) continue;
    const bool match = hint.res_name && window_name == hint.res_name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XWindowAttributes a{};
    if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  }
  return 0;
}

void fake_pointer_move(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
}

void fake_left_button(Display* d, bool down) {
  XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
  XSync(d, False);
}

}  // namespace testkit
