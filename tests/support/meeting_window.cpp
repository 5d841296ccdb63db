/*
 * Puts up an X11 window that looks like a call and paints it with cairo. The constructor sets the
 * properties a window manager reads and maps the window; shown then waits for the manager to take
 * it up before painting. draw_meeting does the painting for both the window and the off-screen
 * picture, so the two share one layout in window pixels. There is no event loop, so a covered
 * window is repainted only when draw is called.
 */
#include "support/meeting_window.h"

#include <cairo-xlib.h>
#include <cairo.h>

#include <stdexcept>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testkit {
namespace {

bool listed(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands format 32 data over as an array of long, even where long has 64 bits, so reading
    // it as 32-bit integers would give wrong ids.
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || ids[i] == w;
  }
  if (data) XFree(data);
  return found;
}

}  // namespace

MeetingWindow::MeetingWindow(MeetingWindowOptions options) : options_(std::move(options)) {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) throw std::runtime_error("no X display");
  Display* d = display_;
  window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(options_.width),
                                static_cast<unsigned>(options_.height), 0, 0, 0);
  XClassHint hint{const_cast<char*>(options_.window_class.c_str()), const_cast<char*>(options_.window_class.c_str())};
  XSetClassHint(d, window_, &hint);
  XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(options_.title.data()),
                  static_cast<int>(options_.title.size()));
  // The title is set twice: _NET_WM_NAME holds it as UTF-8, and this sets the older WM_NAME for
  // readers that know only that.
  XStoreName(d, window_, options_.title.c_str());
  // Placed where it asks to be, at the size it asks for.
  XSizeHints size{};
  size.flags = USPosition | USSize | PMinSize;
  size.width = size.min_width = options_.width;
  size.height = size.min_height = options_.height;
  XSetWMNormalHints(d, window_, &size);
  // The state property has to be there before the window is mapped, as the manager reads it then;
  // afterwards a client message would be needed.
  if (options_.fullscreen) {
    Atom state = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&state), 1);
  }
  XMapWindow(d, window_);
  // Xlib buffers requests, so without the flush the map request could stay unsent until a later
  // call.
  XFlush(d);
}

MeetingWindow::~MeetingWindow() {
  if (display_ == nullptr) return;
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

bool MeetingWindow::shown(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display_, window_, &attrs) != 0 && attrs.map_state == IsViewable &&
        listed(display_, window_)) {
      break;
    }
    // The time is checked after a probe, so even a limit of zero looks once.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  draw();
  return true;
}

void MeetingWindow::draw() {
  Display* d = display_;
  XWindowAttributes attrs{};
  // Asks for the present size, since the window manager may have given another than the options
  // name. The tiles keep their own coordinates and are not stretched to it.
  XGetWindowAttributes(d, window_, &attrs);
  cairo_surface_t* surface = cairo_xlib_surface_create(d, window_, attrs.visual, attrs.width, attrs.height);
  cairo_t* cr = cairo_create(surface);
  draw_meeting(cr, options_);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  // Waits until the server has handled the drawing, so a capture made after draw returns finds it
  // there.
  XSync(d, False);
}

MeetingWindowOptions full_screen_gallery() {
  const char* names[9] = {"Ben Okafor",    "Cleo Park",  "Dev Shah", "Ana Ruiz",  "Eli Moreau",
                          "Fay Lindqvist", "Gus Tanaka", "Hana Kim", "Ivo Petrov"};
  MeetingWindowOptions call{.width = 1920, .height = 1080, .fullscreen = true, .font_size = 24};
  // i % 3 is the column and i / 3 the row. Tile 3 (Ana Ruiz) starts the second row at 30, 380;
  // tile 8 sits at 1290, 720 and ends at 1890, 1040, inside the screen.
  for (int i = 0; i < 9; ++i) call.tiles.push_back({30 + i % 3 * 630, 40 + i / 3 * 340, 600, 320, names[i], i == 3});
  return call;
}

void draw_meeting(cairo_t* cr, const MeetingWindowOptions& options) {
  cairo_set_source_rgb(cr, 0.10, 0.10, 0.11);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, options.font_size);
  for (const auto& t : options.tiles) {
    cairo_set_source_rgb(cr, 0.20, 0.21, 0.23);
    cairo_rectangle(cr, t.x, t.y, t.w, t.h);
    cairo_fill(cr);
    // A head and shoulders, in a muted colour.
    cairo_set_source_rgb(cr, 0.33, 0.36, 0.42);
    cairo_arc(cr, t.x + t.w / 2.0, t.y + t.h * 0.40, t.h * 0.16, 0, 6.2832);
    cairo_fill(cr);
    if (t.speaking) {
      cairo_set_source_rgb(cr, 0.14, 0.85, 0.35);
      cairo_set_line_width(cr, 4);
      // A stroke is centred on its path, so insetting by 2, half the line width, keeps the outline
      // within the tile.
      cairo_rectangle(cr, t.x + 2, t.y + 2, t.w - 4, t.h - 4);
      cairo_stroke(cr);
    }
    cairo_text_extents_t ext{};
    cairo_text_extents(cr, t.name.c_str(), &ext);
    // At font size 16 the label is 28 high. In a tile with y 40 and h 320 it starts at 322 and
    // ends at 350, 10 above the tile's bottom.
    const double pad = 8, label_h = options.font_size * 1.75;
    const double lx = t.x + 10, ly = t.y + t.h - 10 - label_h;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_rectangle(cr, lx, ly, ext.x_advance + 2 * pad, label_h);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // cairo places text by its baseline, not its top; the 0.35 of the font size moves it below the
    // label's middle so the letters look centred.
    cairo_move_to(cr, lx + pad, ly + label_h / 2 + options.font_size * 0.35);
    cairo_show_text(cr, t.name.c_str());
  }
}

platform::Frame meeting_picture(const MeetingWindowOptions& options, double scale) {
  // Adding 0.5 rounds to the nearest pixel, so 1080 at 2.0 / 3 gives 720 even if the product falls
  // just short of it.
  const int width = static_cast<int>(options.width * scale + 0.5), height = static_cast<int>(options.height * scale + 0.5);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  // Scaling the context lets draw_meeting go on working in window pixels.
  cairo_scale(cr, scale, scale);
  draw_meeting(cr, options);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  platform::Frame f;
  f.width = static_cast<size_t>(width);
  f.height = static_cast<size_t>(height);
  f.bytes_per_row = static_cast<size_t>(cairo_image_surface_get_stride(surface));
  const uint8_t* data = cairo_image_surface_get_data(surface);
  // Whole rows are copied, any padding included, to agree with bytes_per_row. This must come
  // before the surface is destroyed, which frees the pixels.
  f.data.assign(data, data + f.bytes_per_row * f.height);  // RGB24 in memory is B, G, R, unused here
  cairo_surface_destroy(surface);
  return f;
}

}  // namespace testkit
