// What a person sees of the desktop, for the window tests that judge the
// screen rather than a window's own pixels: the whole screen as the X server
// or a Wayland compositor shows it, a known desktop to put behind windows,
// and pictures as PNG files.
//
//   testkit::X11Backdrop desktop;                       // the test session's display shows the pattern
//   auto screen = testkit::grab_x11_screen();            // the root window: what a compositor made of it all
//   auto painted = testkit::not_backdrop(*screen, frame);// where, inside `frame`, something else shows
//   auto shot = testkit::grab_wayland_screen(sway->wayland_display());
//
// The backdrop is squares of two colours, BACKDROP_SQUARE pixels wide from
// the screen's top left corner; backdrop_tile() is one repeat of it, for a
// Wayland compositor's background (swaybg tiles it from each output's corner).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace testkit {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;  // rows of RGBA pixels
  bool operator==(const Picture&) const = default;
  const unsigned char* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool write_png(const std::filesystem::path& path, const Picture& p);
std::optional<Picture> read_png(const std::filesystem::path& path);

// Share of the painted pixels (those not clear in both) whose largest channel
// difference exceeds the tolerance; 1 when the sizes differ.
double difference(const Picture& a, const Picture& b, int tolerance = 40);

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Box&) const = default;
};

// The part of `p` inside `box` (clipped to the picture).
Picture crop(const Picture& p, Box box);

inline constexpr int BACKDROP_SQUARE = 40;
// The backdrop's colour at a point of the screen.
std::array<uint8_t, 3> backdrop_at(int x, int y);
// One repeat of the pattern: two squares by two.
Picture backdrop_tile();

// The smallest box holding every pixel of `screen` inside `within` that is
// not the backdrop's (by more than `tolerance` in any channel); nothing when
// all of them are.
std::optional<Box> not_backdrop(const Picture& screen, Box within, int tolerance = 8);

// The test session's X display shows the backdrop: a desktop window (below
// every other) covering the screen, whose background the server tiles
// itself. Gone with the object.
class X11Backdrop {
 public:
  X11Backdrop();
  ~X11Backdrop();
  X11Backdrop(const X11Backdrop&) = delete;
  X11Backdrop& operator=(const X11Backdrop&) = delete;
  // Mapped and shown (it waits for that, with a bound).
  bool ok() const { return ok_; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long pixmap_ = 0;
  bool ok_ = false;
};

// The X display's whole screen as it shows: the root window's pixels, which
// a compositor paints. Nothing when the display cannot be read.
std::optional<Picture> grab_x11_screen();

// A Wayland compositor's outputs as they show (grim, through the
// compositor's screen copy); `display` is its socket's path.
std::optional<Picture> grab_wayland_screen(const std::string& display);
inline constexpr const char* GRIM = "/usr/bin/grim";

// xcompmgr on the test session's display, while the object lives; `args` as
// xcompmgr takes them ("-a": the server composites the windows itself,
// copying them without blending). Started and stopped once the display says
// a compositor runs (or none does).
class X11Compositor {
 public:
  static constexpr const char* XCOMPMGR = "/usr/bin/xcompmgr";
  static std::unique_ptr<X11Compositor> start(std::string* why_not, std::vector<std::string> args = {});
  ~X11Compositor();
  X11Compositor(const X11Compositor&) = delete;
  X11Compositor& operator=(const X11Compositor&) = delete;

 private:
  X11Compositor() = default;
  std::unique_ptr<ChildProcess> child_;
};

// Whether a compositor holds the display's screen (the _NET_WM_CM_S0 selection).
bool x11_composited();

}  // namespace testkit
