/*
 * Opens Xlib connections and copies window properties out of them into ordinary C++ values. The
 * typed readers go through read_property, which checks the type, then check the format themselves
 * and copy the data before Property frees it. The single-value readers take the front of the
 * matching list. A missing, mistyped or unreadable property comes back as an empty list or
 * nullopt. Nothing here takes a lock, so calls on a shared Connection belong inside its `with`.
 */
#include "platform/linux/x11_properties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace platform::x11 {

namespace {

// Xlib reports protocol errors through one process-wide handler; the
// request that failed also answers its failure, which is what the callers
// read, so the handler only keeps the process alive.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

// The caller owns the returned display and has to close it; Connection does that in its
// destructor.
Display* open_display(std::string* why_not) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    if (why_not) *why_not = "DISPLAY is not set";
    return nullptr;
  }
  Display* d = XOpenDisplay(name);
  if (d == nullptr) {
    if (why_not) *why_not = std::string("the display ") + name + " did not answer";
    return nullptr;
  }
  keep_going_on_errors();
  return d;
}

std::shared_ptr<Connection> Connection::open(std::string* why_not) {
  Display* d = open_display(why_not);
  if (d == nullptr) return nullptr;
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<Connection>(new Connection(d, DisplayString(d)));
}

void keep_going_on_errors() { XSetErrorHandler(ignore_error); }

Connection::Connection(Display* display, std::string name) : display_(display), name_(std::move(name)) {}

Connection::~Connection() { XCloseDisplay(display_); }

// False lets the server create a name it does not know yet, so looking up a property nobody has
// set yields a valid atom and the read then finds nothing.
Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

namespace {

// Frees Xlib's buffer on every return path. Pass it by reference only: a copy would free the same
// data twice.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~Property() {
    if (data) XFree(data);
  }
};

bool read_property(Display* d, Window w, const char* name, Atom wanted, Property& out) {
  unsigned long after = 0;
  // The length counts 32-bit units, so 1 << 20 asks for at most 4 MiB. On a type mismatch the call
  // still succeeds, with the actual type and no items, hence the type test below.
  const int st = XGetWindowProperty(d, w, atom(d, name), 0, 1 << 20, False, wanted, &out.type, &out.format,
                                    &out.count, &after, &out.data);
  return st == Success && out.data != nullptr && (wanted == AnyPropertyType || out.type == wanted);
}

}  // namespace

std::vector<Window> window_list_property(Display* d, Window w, const char* name) {
  Property p;
  std::vector<Window> out;
  if (!read_property(d, w, name, XA_WINDOW, p) || p.format != 32) return out;
  // Xlib hands 32-bit properties over as an array of long.
  const auto* values = reinterpret_cast<const unsigned long*>(p.data);
  out.assign(values, values + p.count);
  return out;
}

std::optional<Window> window_property(Display* d, Window w, const char* name) {
  auto list = window_list_property(d, w, name);
  // Only the first entry counts, and None there means no window, so callers never receive a zero
  // id.
  if (list.empty() || list.front() == None) return std::nullopt;
  return list.front();
}

std::vector<long> cardinal_list_property(Display* d, Window w, const char* name) {
  Property p;
  std::vector<long> out;
  if (!read_property(d, w, name, XA_CARDINAL, p) || p.format != 32) return out;
  const auto* values = reinterpret_cast<const long*>(p.data);
  out.assign(values, values + p.count);
  return out;
}

std::optional<long> cardinal_property(Display* d, Window w, const char* name) {
  auto list = cardinal_list_property(d, w, name);
  if (list.empty()) return std::nullopt;
  return list.front();
}

std::vector<Atom> atom_list_property(Display* d, Window w, const char* name) {
  Property p;
  std::vector<Atom> out;
  if (!read_property(d, w, name, XA_ATOM, p) || p.format != 32) return out;
  const auto* values = reinterpret_cast<const Atom*>(p.data);
  out.assign(values, values + p.count);
  return out;
}

std::optional<std::string> text_property(Display* d, Window w, const char* utf8_name, const char* legacy_name) {
  {
    Property p;
    // A UTF-8 property that exists but is empty is returned as an empty string, without trying the
    // legacy name.
    if (read_property(d, w, utf8_name, atom(d, "UTF8_STRING"), p) && p.format == 8) {
      return std::string(reinterpret_cast<const char*>(p.data), p.count);
    }
  }
  XTextProperty tp{};
  if (XGetTextProperty(d, w, &tp, atom(d, legacy_name)) == 0 || tp.value == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char** list = nullptr;
  int n = 0;
  // A positive result counts characters that could not be converted and still delivers a list;
  // only negative values are errors.
  if (Xutf8TextPropertyToTextList(d, &tp, &list, &n) >= Success && n > 0 && list != nullptr) {
    out = list[0];
  }
  if (list) XFreeStringList(list);
  XFree(tp.value);
  return out;
}

std::optional<std::pair<std::string, std::string>> wm_class(Display* d, Window w) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint) == 0) return std::nullopt;
  std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

// Climbs from the focused window to the nearest one carrying a class hint. If the focus is a bare
// child of an application's window, the first turn finds no hint and moves to the parent, and the
// second returns it. Reaching the root gives nothing.
std::optional<Window> keyboard_window(Display* d) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  const Window root = DefaultRootWindow(d);
  // A window is nested a few levels deep at most; the bound keeps a window
  // tree that changes under the walk from keeping it going.
  for (int depth = 0; depth < 32 && focus != None && focus != PointerRoot && focus != root; ++depth) {
    XClassHint hint{};
    if (XGetClassHint(d, focus, &hint) != 0) {
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return focus;
    }
    Window top = None, parent = None;
    Window* children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, focus, &top, &parent, &children, &n) == 0) return std::nullopt;
    if (children != nullptr) XFree(children);
    focus = parent;
  }
  return std::nullopt;
}

}  // namespace platform::x11
