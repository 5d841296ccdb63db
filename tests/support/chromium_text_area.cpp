/*
 * Runs Chromium on a page whose title mirrors its text area, and finds its window by walking the X
 * window tree for that title. open() does the setup in order: display, browser, window, DevTools
 * port, focus. After that, text() reads the title through Xlib, while live_text() asks the page
 * over a WebSocket that it opens on first use and keeps. The prefix in the title ties the parts
 * together: it marks the right window and separates the contents from the rest.
 */
#include "support/chromium_text_area.h"

#include <signal.h>

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/websocket_client.h"
#include "support/eventually.h"
#include "support/page_client.h"
#include "support/x11_error_trap.h"
#include "support/x11_windows.h"

// Xlib's macros (None, Status, ...) clash with other headers' names: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testkit {

namespace {

using namespace std::chrono_literals;

// The page's title is this prefix and the text area's contents.
constexpr std::string_view TITLE_PREFIX = "Sorvane-target:";

// The title starts as the bare prefix, so an untouched text area reads as an empty string rather
// than as nothing. Each input event then rewrites the title: typing "hi" makes it
// "Sorvane-target:hi".
std::string page_url() {
  const std::string prefix(TITLE_PREFIX);
  return "data:text/html,<title>" + prefix + "</title><textarea autofocus oninput=\"document.title='" + prefix +
         "'+this.value\"></textarea>";
}

// Reads a window's _NET_WM_NAME, or nothing when the window has none. The length limit counts
// 32-bit units, so up to 65536 * 4 = 262144 bytes come back in one call.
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
  // A window without the property still gives Success, but with format 0, so the format has to be
  // checked as well.
  if (data != nullptr && format == 8) out = std::string(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  return out;
}

// The first viewable window under `w` whose name starts with the page's prefix.
std::optional<Window> find_page_window(Display* d, Window w) {
  // Depth first, the window itself before its children. A window with the right name that is not
  // viewable does not end the search; its children are still tried.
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

// Keeps the Xlib types out of the header, whose macros would otherwise reach each file that
// includes it.
struct ChromiumTextArea::Impl {
  Display* d = nullptr;
  Window window = 0;
  uint16_t devtools_port = 0;
  std::shared_ptr<common::ws::Connection> page;  // DevTools, opened on first use
  int next_id = 1;
  // Also runs after a start that failed, when the display may never have been opened.
  ~Impl() {
    if (d == nullptr) return;
    // Named active by hand: nobody else takes the name back.
    if (!window_manager_running(d)) XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
    XCloseDisplay(d);
  }
};

// Each failure returns null and, if why_not is given, stores the reason there. The half-built area
// is destroyed on the way out, which also stops a browser that was already started.
std::unique_ptr<ChromiumTextArea> ChromiumTextArea::open(std::string* why_not) {
  auto fail = [why_not](std::string why) -> std::unique_ptr<ChromiumTextArea> {
    if (why_not) *why_not = std::move(why);
    return nullptr;
  };
  if (!std::filesystem::exists(CHROMIUM)) return fail(std::string(CHROMIUM) + " is not installed");
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<ChromiumTextArea> area(new ChromiumTextArea());
  area->impl_ = std::make_unique<Impl>();
  area->impl_->d = XOpenDisplay(nullptr);
  if (area->impl_->d == nullptr) return fail("no X display");
  // Chromium goes with the test even when the test crashes: a window left
  // behind would be the next desktop test's.
  area->browser_ = ChildProcess::spawn(
      {.argv = {"/usr/bin/setpriv", "--pdeathsig", "KILL", CHROMIUM, "--no-sandbox", "--user-data-dir=" + area->profile_.str(), "--no-first-run",
                "--no-default-browser-check", "--disable-gpu", "--password-store=basic", "--ozone-platform=x11",
                "--disable-extensions", "--disable-background-networking", "--disable-sync",
                "--disable-component-update", "--remote-debugging-port=0", "--app=" + page_url()},
       .pipe_stdin = false});
  Display* d = area->impl_->d;
  std::optional<Window> window;
  if (!eventually(
          [&] {
            X11ErrorTrap trap(d);  // windows of other programs come and go while the tree is walked
            window = find_page_window(d, DefaultRootWindow(d));
            // An X error during the walk discards even a window that was found, and the next poll
            // walks the tree afresh.
            if (trap.failed()) window.reset();
            return window.has_value();
          },
          30s)) {
    return fail("Chromium's window did not appear; it said: " + area->browser_->stderr_text());
  }
  area->impl_->window = *window;
  // "DevTools listening on ws://127.0.0.1:<port>/devtools/browser/<id>"
  const std::string listening = "DevTools listening on ws://127.0.0.1:";
  // Without this line within 10 seconds the port stays 0: live_text() then returns nothing, but
  // text() still works, so opening does not fail.
  if (auto line = area->browser_->wait_for_stderr(
          [&](const std::string& l) { return l.find(listening) != std::string::npos; }, 10s)) {
    area->impl_->devtools_port =
        static_cast<uint16_t>(std::atoi(line->c_str() + line->find(listening) + listening.size()));
  }
  // Comes last, since it needs both the display and the window stored in impl_.
  area->focus();
  return area;
}

ChromiumTextArea::~ChromiumTextArea() {
  // The X display and this object's hold on the DevTools connection are released before the
  // browser is told to quit.
  impl_.reset();
  if (browser_) {
    // Chromium takes its helper processes down with it on SIGTERM.
    browser_->send_signal(SIGTERM);
    (void)browser_->wait_exit(10s);
  }
}

unsigned long ChromiumTextArea::window() const { return impl_->window; }

void ChromiumTextArea::focus() const { activate_window(impl_->d, impl_->window); }

// Drops the 15 characters of the prefix: "Sorvane-target:hi" gives "hi". A title without the
// prefix counts as no answer, not as empty text.
std::optional<std::string> ChromiumTextArea::text() const {
  auto name = utf8_name(impl_->d, impl_->window);
  if (!name || !name->starts_with(TITLE_PREFIX)) return std::nullopt;
  return name->substr(TITLE_PREFIX.size());
}

// The first call looks up the page's WebSocket address through the DevTools HTTP list and
// connects; later calls reuse that connection. Each call then sends one Runtime.evaluate request
// and reads messages until the answer to it arrives.
std::optional<std::string> ChromiumTextArea::live_text() {
  if (!impl_->page) {
    if (impl_->devtools_port == 0) return std::nullopt;
    const auto list = http_request(impl_->devtools_port, "GET", "/json/list");
    const auto targets = nlohmann::json::parse(list.body, nullptr, false);
    if (!targets.is_array()) return std::nullopt;
    for (const auto& t : targets) {
      // The list can hold targets of other types; only the first page is tried, even if connecting
      // to it fails.
      if (t.value("type", "") != "page") continue;
      auto socket = common::ws::connect(t.value("webSocketDebuggerUrl", ""), {});
      if (socket) impl_->page = *socket;
      break;
    }
    if (!impl_->page) return std::nullopt;
  }
  // A fresh id per call keeps a late answer to an earlier request from being taken for this one.
  const int id = impl_->next_id++;
  const nlohmann::json ask = {{"id", id},
                              {"method", "Runtime.evaluate"},
                              {"params", {{"expression", "document.querySelector('textarea').value"},
                                          {"returnByValue", true}}}};
  if (!impl_->page->send_text(ask.dump())) return std::nullopt;
  for (;;) {
    const auto item = impl_->page->next();
    // Anything but a text message ends the wait, so a closed connection cannot keep the loop
    // going.
    if (item.kind != common::ws::ItemKind::Text) return std::nullopt;
    const auto answer = nlohmann::json::parse(item.data, nullptr, false);
    if (!answer.is_object() || answer.value("id", 0) != id) continue;  // an event, or an older answer
    const auto* value = answer.contains("result") ? &answer["result"]["result"] : nullptr;
    if (value == nullptr || !value->contains("value") || !(*value)["value"].is_string()) return std::nullopt;
    return (*value)["value"].get<std::string>();
  }
}

bool ChromiumTextArea::wait_for_text(const std::string& expected, std::chrono::milliseconds deadline) const {
  // A missing title never matches, even when the expected text is empty, because an empty optional
  // is unequal to every string.
  return eventually([&] { return text() == expected; }, deadline);
}

XKeyboard::XKeyboard() : display_(XOpenDisplay(nullptr)) {}

XKeyboard::~XKeyboard() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

// XTest works with keycodes, so the name goes to a keysym and then to the key that carries it in
// the server's current mapping. Call only when ok() is true, as the display is used unchecked.
void XKeyboard::send(const char* keysym, bool down) {
  auto* d = static_cast<Display*>(display_);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(keysym)), down ? True : False, CurrentTime);
  // Xlib queues requests; without the flush the key event could sit in the client's buffer while
  // the test waits for its effect.
  XFlush(d);
}

}  // namespace testkit
