#include "support/chromium_text_area.h"

#include <signal.h>

#include <filesystem>
#include <string_view>

#include "support/eventually.h"

// Xlib's macros (None, Status, ...) clash with other headers' names: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testkit {

namespace {

using namespace std::chrono_literals;

// The page's title is this prefix and the text area's contents.
constexpr std::string_view TITLE_PREFIX = "Sorvane-target:";

std::string page_url() {
  const std::string prefix(TITLE_PREFIX);
  return "data:text/html,<title>" + prefix + "</title><textarea autofocus oninput=\"document.title='" + prefix +
         "'+this.value\"></textarea>";
}

std::optional<std::string> utf8_name(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1 << 16, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (data != nullptr && format == 8) out = std::string(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  return out;
}

// The first viewable window under `w` whose name starts with the page's prefix.
std::optional<Window> find_page_window(Display* d, Window w) {
  if (auto name = utf8_name(d, w); name && name->starts_with(TITLE_PREFIX)) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) return w;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < n && !found; ++i) found = find_page_window(d, children[i]);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

struct ChromiumTextArea::Impl {
  Display* d = nullptr;
  Window window = 0;
  ~Impl() {
    if (d == nullptr) return;
    XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
    XCloseDisplay(d);
  }
};

std::unique_ptr<ChromiumTextArea> ChromiumTextArea::open(std::string* why_not) {
  auto fail = [why_not](std::string why) -> std::unique_ptr<ChromiumTextArea> {
    if (why_not) *why_not = std::move(why);
    return nullptr;
  };
  if (!std::filesystem::exists(CHROMIUM)) return fail(std::string(CHROMIUM) + " is not installed");
  std::unique_ptr<ChromiumTextArea> area(new ChromiumTextArea());
  area->impl_ = std::make_unique<Impl>();
  area->impl_->d = XOpenDisplay(nullptr);
  if (area->impl_->d == nullptr) return fail("no X display");
  area->browser_ = ChildProcess::spawn(
      {.argv = {CHROMIUM, "--no-sandbox", "--user-data-dir=" + area->profile_.str(), "--no-first-run",
                "--no-default-browser-check", "--disable-gpu", "--password-store=basic", "--ozone-platform=x11",
                "--disable-extensions", "--disable-background-networking", "--disable-sync",
                "--disable-component-update", "--app=" + page_url()},
       .pipe_stdin = false});
  Display* d = area->impl_->d;
  std::optional<Window> window;
  if (!eventually([&] { return (window = find_page_window(d, DefaultRootWindow(d))).has_value(); }, 30s)) {
    return fail("Chromium's window did not appear; it said: " + area->browser_->stderr_text());
  }
  area->impl_->window = *window;
  area->focus();
  return area;
}

ChromiumTextArea::~ChromiumTextArea() {
  impl_.reset();
  if (browser_) {
    // Chromium takes its helper processes down with it on SIGTERM.
    browser_->send_signal(SIGTERM);
    (void)browser_->wait_exit(10s);
  }
}

void ChromiumTextArea::focus() const {
  Display* d = impl_->d;
  XSetInputFocus(d, impl_->window, RevertToParent, CurrentTime);
  long active = static_cast<long>(impl_->window);
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
  XSync(d, False);
}

std::optional<std::string> ChromiumTextArea::text() const {
  auto name = utf8_name(impl_->d, impl_->window);
  if (!name || !name->starts_with(TITLE_PREFIX)) return std::nullopt;
  return name->substr(TITLE_PREFIX.size());
}

bool ChromiumTextArea::wait_for_text(const std::string& expected, std::chrono::milliseconds deadline) const {
  return eventually([&] { return text() == expected; }, deadline);
}

XKeyboard::XKeyboard() : display_(XOpenDisplay(nullptr)) {}

XKeyboard::~XKeyboard() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void XKeyboard::send(const char* keysym, bool down) {
  auto* d = static_cast<Display*>(display_);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(keysym)), down ? True : False, CurrentTime);
  XFlush(d);
}

}  // namespace testkit
