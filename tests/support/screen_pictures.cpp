/*
 * Takes pictures of the X11 or Wayland screen, compares them, and sets up a known background and a
 * compositor for tests that look at real pixels. Pictures hold RGBA bytes, four to a pixel, row
 * after row. backdrop_at() defines the pattern: the backdrop window is painted from it, and
 * not_backdrop() compares a screen with it to find what covers it. Both count from the screen's
 * top left corner, so not_backdrop() needs an uncropped picture. The X11 helpers open their own
 * connection to the display named by the environment.
 */
#include "support/screen_pictures.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x11_error_trap.h"
// Last: Xlib defines names such as None and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testkit {
namespace {

using namespace std::chrono_literals;

constexpr std::array<uint8_t, 3> SAND{0xe9, 0xc4, 0x6a};
constexpr std::array<uint8_t, 3> TEAL{0x2a, 0x9d, 0x8f};

// Scales the bits under the mask to 0..255. With mask 0xf800 and pixel 0x8000 the shift is 11, v
// is 16 and max is 31, which gives 131. A zero mask must return early, since the loop would find
// no set bit to stop at.
unsigned channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long v = (pixel & mask) >> shift, max = mask >> shift;
  return static_cast<unsigned>(v * 255 / max);
}

}  // namespace

bool write_png(const std::filesystem::path& path, const Picture& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(p.width);
  image.height = static_cast<png_uint_32>(p.height);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, p.rgba.data(), 0, nullptr) != 0;
}

std::optional<Picture> read_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it. libpng then converts the pixels to RGBA.
  image.format = PNG_FORMAT_RGBA;
  Picture p{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) return std::nullopt;
  return p;
}

// The share of painted pixels that differ, from 0 to 1. Pixels fully transparent in both pictures
// are left out: with ten pixels, six of them transparent in both and one of the others off by more
// than the tolerance in some channel, the answer is 0.25. Pictures of different size give 1, and
// two wholly transparent ones give 0.
double difference(const Picture& a, const Picture& b, int tolerance) {
  if (a.width != b.width || a.height != b.height) return 1;
  size_t differing = 0, painted = 0;
  for (size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
    if (a.rgba[i + 3] == 0 && b.rgba[i + 3] == 0) continue;
    ++painted;
    int worst = 0;
    for (size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])));
    if (worst > tolerance) ++differing;
  }
  return painted == 0 ? 0 : double(differing) / double(painted);
}

// Keeps just the part of the box inside the picture: x = -5 with width 20 gives columns 0 to 14 if
// the picture is that wide. A box wholly outside gives an empty picture.
Picture crop(const Picture& p, Box box) {
  const int x0 = std::clamp(box.x, 0, p.width), y0 = std::clamp(box.y, 0, p.height);
  const int x1 = std::clamp(box.x + box.width, x0, p.width), y1 = std::clamp(box.y + box.height, y0, p.height);
  Picture out{x1 - x0, y1 - y0, {}};
  out.rgba.reserve(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = y0; y < y1; ++y) out.rgba.insert(out.rgba.end(), p.at(x0, y), p.at(x0, y) + out.width * 4);
  return out;
}

std::array<uint8_t, 3> backdrop_at(int x, int y) {
  return ((x / BACKDROP_SQUARE + y / BACKDROP_SQUARE) % 2) == 0 ? SAND : TEAL;
}

// Two squares each way is the smallest piece that repeats without a break in the pattern.
Picture backdrop_tile() {
  Picture p{2 * BACKDROP_SQUARE, 2 * BACKDROP_SQUARE, {}};
  p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const auto c = backdrop_at(x, y);
      unsigned char* o = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
      o[0] = c[0], o[1] = c[1], o[2] = c[2], o[3] = 255;
    }
  }
  return p;
}

// The smallest box around the pixels in `within` that differ from the pattern by more than the
// tolerance in red, green or blue. The corners are inclusive, hence the + 1: columns 3 to 7 make a
// width of 5. One stray pixel is enough to stretch the box.
std::optional<Box> not_backdrop(const Picture& screen, Box within, int tolerance) {
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  for (int y = std::max(0, within.y); y < std::min(screen.height, within.y + within.height); ++y) {
    for (int x = std::max(0, within.x); x < std::min(screen.width, within.x + within.width); ++x) {
      const unsigned char* px = screen.at(x, y);
      const auto want = backdrop_at(x, y);
      int worst = 0;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(px[c]) - int(want[c])));
      if (worst <= tolerance) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return std::nullopt;
  return Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

X11Backdrop::X11Backdrop() {
  Display* d = XOpenDisplay(nullptr);
  display_ = d;
  if (!d) return;
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const int depth = DefaultDepth(d, screen);
  const Picture tile = backdrop_tile();
  pixmap_ = XCreatePixmap(d, root, tile.width, tile.height, depth);
  GC gc = XCreateGC(d, pixmap_, 0, nullptr);
  Visual* visual = DefaultVisual(d, screen);
  for (int y = 0; y < tile.height; y += BACKDROP_SQUARE) {
    for (int x = 0; x < tile.width; x += BACKDROP_SQUARE) {
      const unsigned char* c = tile.at(x, y);
      // The reverse of channel(): places a 0..255 value under the visual's mask, so 0xe9 with mask
      // 0xff0000 becomes 0xe90000.
      auto part = [](unsigned v, unsigned long mask) {
        int shift = 0;
        while (mask && !((mask >> shift) & 1)) ++shift;
        return (static_cast<unsigned long>(v) * (mask >> shift) / 255) << shift;
      };
      XSetForeground(d, gc, part(c[0], visual->red_mask) | part(c[1], visual->green_mask) | part(c[2], visual->blue_mask));
      XFillRectangle(d, pixmap_, gc, x, y, BACKDROP_SQUARE, BACKDROP_SQUARE);
    }
  }
  XFreeGC(d, gc);
  XSetWindowAttributes a{};
  a.background_pixmap = pixmap_;
  // The server tiles the pixmap from the window's origin, here the screen's, so the pattern lines
  // up with backdrop_at(). It also repaints uncovered parts itself, so no expose events need
  // handling.
  window_ = XCreateWindow(d, root, 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), 0, depth, InputOutput,
                          visual, CWBackPixmap, &a);
  // A desktop window: the window manager keeps it below every other.
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  // Set before the window is mapped, so that the window manager finds the type when it first
  // handles the window.
  XChangeProperty(d, window_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
  XClassHint hint{const_cast<char*>("sorvane-test-backdrop"), const_cast<char*>("SorvaneTest")};
  XSetClassHint(d, window_, &hint);
  XMapWindow(d, window_);
  XSync(d, False);
  // A viewable window may not be painted yet, so a pixel of the real screen is checked too. If
  // that does not succeed within ten seconds, ok_ is false and nothing is thrown.
  ok_ = eventually(
      [&] {
        X11ErrorTrap trap(d);
        XWindowAttributes wa{};
        if (!XGetWindowAttributes(d, window_, &wa) || wa.map_state != IsViewable) return false;
        // Shown: its bottom left corner is the pattern's.
        auto screen_now = grab_x11_screen();
        if (!screen_now) return false;
        const int cx = BACKDROP_SQUARE + BACKDROP_SQUARE / 2, cy = screen_now->height - BACKDROP_SQUARE / 2;
        const unsigned char* px = screen_now->at(cx, cy);
        const auto want = backdrop_at(cx, cy);
        return px[0] == want[0] && px[1] == want[1] && px[2] == want[2];
      },
      10s);
}

X11Backdrop::~X11Backdrop() {
  auto* d = static_cast<Display*>(display_);
  if (!d) return;
  if (window_) XDestroyWindow(d, window_);
  if (pixmap_) XFreePixmap(d, pixmap_);
  XCloseDisplay(d);
}

std::optional<Picture> grab_x11_screen() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<Picture> out;
  {
    // The window or image request can fail with an X error, which by default ends the whole
    // process. The inner scope ends the trap while the connection is still open.
    X11ErrorTrap trap(d);
    const Window root = DefaultRootWindow(d);
    XWindowAttributes a{};
    XImage* image = XGetWindowAttributes(d, root, &a)
                        ? XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap)
                        : nullptr;
    if (image && !trap.failed()) {
      Picture p{a.width, a.height, std::vector<unsigned char>(static_cast<size_t>(a.width) * a.height * 4)};
      for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
          const unsigned long pixel = XGetPixel(image, x, y);
          unsigned char* o = &p.rgba[(static_cast<size_t>(y) * a.width + x) * 4];
          o[0] = channel(pixel, a.visual->red_mask);
          o[1] = channel(pixel, a.visual->green_mask);
          o[2] = channel(pixel, a.visual->blue_mask);
          o[3] = 255;
        }
      }
      out = std::move(p);
    }
    if (image) XDestroyImage(image);
  }
  XCloseDisplay(d);
  return out;
}

std::optional<Picture> grab_wayland_screen(const std::string& display) {
  TempDir dir;
  const auto file = dir.path() / "screen.png";
  auto grim = ChildProcess::spawn({.argv = {GRIM, "-t", "png", "-l", "0", file.string()},
                                   .env = {{"WAYLAND_DISPLAY", display}},
                                   .pipe_stdin = false});
  const auto status = grim->wait_exit(10s);
  if (!status || !status->exited || status->code != 0) return std::nullopt;
  // Read before returning, because the folder holding the file goes with `dir`.
  return read_png(file);
}

// A compositing manager owns a selection named after its screen, "_NET_WM_CM_S0" for screen 0, so
// an owner means that one is running.
bool x11_composited() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Atom selection = XInternAtom(d, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(d))).c_str(), False);
  const bool held = XGetSelectionOwner(d, selection) != 0;
  XCloseDisplay(d);
  return held;
}

std::unique_ptr<X11Compositor> X11Compositor::start(std::string* why_not, std::vector<std::string> args) {
  if (!std::filesystem::exists(XCOMPMGR)) {
    *why_not = "xcompmgr is not installed";
    return nullptr;
  }
  // Checked before the launch, since the wait below would otherwise take another compositor's
  // selection for a successful start.
  if (x11_composited()) {
    *why_not = "another compositor holds the display";
    return nullptr;
  }
  std::unique_ptr<X11Compositor> c(new X11Compositor());
  std::vector<std::string> argv{"/usr/bin/setpriv", "--pdeathsig", "KILL", XCOMPMGR};
  argv.insert(argv.end(), args.begin(), args.end());
  c->child_ = ChildProcess::spawn({.argv = argv, .pipe_stdin = false});
  // On failure, destroying `c` stops the process that was started. why_not is written only on the
  // failing paths and must not be null.
  if (!eventually(x11_composited, 10s)) {
    *why_not = "xcompmgr did not take the display: " + c->child_->stderr_text();
    return nullptr;
  }
  return c;
}

// Also waits for the selection to be released, so that a following start() does not mistake this
// compositor for another one.
X11Compositor::~X11Compositor() {
  child_->send_signal(SIGTERM);
  (void)child_->wait_exit(5s);
  (void)eventually([] { return !x11_composited(); }, 5s);
}

}  // namespace testkit
