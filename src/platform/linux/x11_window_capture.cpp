/*
 * Takes pictures of one X11 window and resizes them to the size the caller asked for. Opening a
 * capture connects to the display, checks that the window exists and hands the connection to a
 * capturer, which closes it when destroyed. A request for a frame reuses the last good picture
 * while it is fresh, and otherwise grabs anew: from the compositor's pixmap where that works, else
 * from the window as shown on screen. Either image is first laid into a window-sized BGRA buffer,
 * then scaled into the output frame, so clipping and pixel formats are settled before any
 * resizing.
 */
#include "platform/linux/x11_window_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/x11_display.h"

namespace platform {

// The caller sets dst.width and dst.height; the row size and buffer are derived here. Width and
// height are scaled independently, so a different aspect ratio stretches the picture. An empty
// source gives all zero bytes, alpha included, and must return early because the sampling below
// computes `from - 1` on unsigned sizes.
void scale_bgra(const uint8_t* src, size_t width, size_t height, size_t stride, Frame& dst) {
  dst.bytes_per_row = dst.width * 4;
  dst.data.resize(dst.bytes_per_row * dst.height);
  if (dst.width == 0 || dst.height == 0) return;
  if (width == 0 || height == 0) {
    std::fill(dst.data.begin(), dst.data.end(), 0);
    return;
  }
  // At equal sizes no blending is needed, but the copy still goes row by row since `stride` may be
  // wider than the pixels, and alpha is forced opaque.
  if (width == dst.width && height == dst.height) {
    for (size_t y = 0; y < height; ++y) {
      const uint8_t* s = src + y * stride;
      uint8_t* d = dst.data.data() + y * dst.bytes_per_row;
      for (size_t x = 0; x < width; ++x) {
        d[4 * x] = s[4 * x];
        d[4 * x + 1] = s[4 * x + 1];
        d[4 * x + 2] = s[4 * x + 2];
        d[4 * x + 3] = 255;
      }
    }
    return;
  }
  // Each target pixel samples the source at its centre, between the four
  // nearest source pixels, with weights in 1/256.
  struct Tap {
    size_t a, b;
    uint32_t wb;  // the weight of b; a gets 256 - wb
  };
  // Works out the sampling for one axis, once per column or row rather than per pixel. Shrinking 4
  // to 2 gives ratio 2: target 0 lies at 0.5 * 2 - 0.5 = 0.5, so it takes pixels 0 and 1 with wb
  // 128; target 1 lies at 2.5 and takes pixels 2 and 3. Enlarging puts the first centre below 0,
  // hence the clamp.
  auto taps = [](size_t from, size_t to) {
    std::vector<Tap> out(to);
    const double ratio = static_cast<double>(from) / static_cast<double>(to);
    for (size_t i = 0; i < to; ++i) {
      double s = (static_cast<double>(i) + 0.5) * ratio - 0.5;
      if (s < 0) s = 0;
      size_t a = static_cast<size_t>(s);
      // At the last source pixel there is no right-hand neighbour: a + 1 would read past the row
      // or the buffer, so both taps name the last pixel.
      if (a >= from - 1) {
        out[i] = {from - 1, from - 1, 0};
        continue;
      }
      out[i] = {a, a + 1, static_cast<uint32_t>((s - static_cast<double>(a)) * 256.0 + 0.5)};
    }
    return out;
  };
  const auto xs = taps(width, dst.width);
  const auto ys = taps(height, dst.height);
  for (size_t y = 0; y < dst.height; ++y) {
    const uint8_t* r0 = src + ys[y].a * stride;
    const uint8_t* r1 = src + ys[y].b * stride;
    const uint32_t wy1 = ys[y].wb, wy0 = 256 - wy1;
    uint8_t* d = dst.data.data() + y * dst.bytes_per_row;
    for (size_t x = 0; x < dst.width; ++x) {
      const size_t a = 4 * xs[x].a, b = 4 * xs[x].b;
      const uint32_t wx1 = xs[x].wb, wx0 = 256 - wx1;
      for (size_t c = 0; c < 3; ++c) {
        const uint32_t top = r0[a + c] * wx0 + r0[b + c] * wx1;
        const uint32_t bottom = r1[a + c] * wx0 + r1[b + c] * wx1;
        // The two weight pairs each sum to 256, so the total is scaled by 65536; adding 32768
        // rounds to nearest. The largest case, 255 * 65536 + 32768, fits in 32 bits and shifts
        // back to 255.
        d[4 * x + c] = static_cast<uint8_t>((top * wy0 + bottom * wy1 + 32768) >> 16);
      }
      d[4 * x + 3] = 255;
    }
  }
}

namespace {

using namespace std::chrono_literals;

constexpr auto FRAME_INTERVAL = 500ms;

// XDestroyImage releases the pixel data along with the XImage structure.
struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<XImage, ImageFree>;

// The mask's lowest set bit and its width, for pixel formats other than the
// usual 8-bit BGRX.
struct Channel {
  // Mask 0xf800 gives shift 11 and max 31, so a field value of 16 becomes 16 * 255 / 31 = 131. A
  // zero mask has to return before the loop, which would otherwise never find a set bit; max then
  // stays 0 and `of` yields 0 instead of dividing by it.
  unsigned shift = 0;
  unsigned long max = 0;
  explicit Channel(unsigned long mask) {
    if (mask == 0) return;
    while (((mask >> shift) & 1) == 0) ++shift;
    max = mask >> shift;
  }
  uint8_t of(unsigned long pixel, unsigned long mask) const {
    if (max == 0) return 0;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
  }
};

// Copies `image` into `out` (BGRA, already sized) at (ox, oy).
void put_image(XImage* image, Frame& out, size_t ox, size_t oy) {
  // The inner min keeps the unsigned subtraction from wrapping when the offset lies beyond the
  // frame; the copy is then simply empty.
  const size_t w = std::min<size_t>(image->width, out.width - std::min(ox, out.width));
  const size_t h = std::min<size_t>(image->height, out.height - std::min(oy, out.height));
  const bool bgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                    image->green_mask == 0xff00 && image->blue_mask == 0xff;
  const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
  for (size_t y = 0; y < h; ++y) {
    uint8_t* d = out.data.data() + (oy + y) * out.bytes_per_row + ox * 4;
    // When memory already holds blue, green, red and a spare byte, whole rows are copied. The
    // spare byte is whatever the server sent; scale_bgra makes alpha opaque later.
    if (bgrx) {
      std::memcpy(d, image->data + y * static_cast<size_t>(image->bytes_per_line), w * 4);
      continue;
    }
    for (size_t x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      d[4 * x] = blue.of(p, image->blue_mask);
      d[4 * x + 1] = green.of(p, image->green_mask);
      d[4 * x + 2] = red.of(p, image->red_mask);
      d[4 * x + 3] = 255;
    }
  }
}

// Owns the display connection it is given. The frame it hands out is its own buffer, overwritten
// by a later grab, so callers must not keep the pointer past their next call or the capturer's
// life.
class X11Capturer final : public WindowCapturer {
 public:
  X11Capturer(Display* display, Window window, uint32_t width, uint32_t height, std::shared_ptr<Clock> clock)
      : d_(display), window_(window), clock_(std::move(clock)) {
    frame_.width = width;
    frame_.height = height;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Naming a window's pixmap arrived in version 0.2 of the Composite extension; with anything
    // older the capturer reads the window directly.
    composite_ = XCompositeQueryExtension(d_, &event_base, &error_base) &&
                 XCompositeQueryVersion(d_, &major, &minor) && (major > 0 || minor >= 2);
    const std::string cm = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d_));
    compositor_selection_ = XInternAtom(d_, cm.c_str(), False);
  }
  ~X11Capturer() override { XCloseDisplay(d_); }

  const Frame* frame() override {
    const auto now = clock_->steady_now();
    // Only a successful picture is held for the interval. After a failure `have_` is false, so the
    // next call tries again at once.
    if (have_ && now - taken_ < FRAME_INTERVAL) return &frame_;
    have_ = grab();
    taken_ = now;
    return have_ ? &frame_ : nullptr;
  }

 private:
  // The top-level window (a child of the root: the window manager's frame)
  // that holds `window_`; the window itself when it is one.
  std::optional<Window> top_level() {
    Window w = window_;
    // Climbs parent by parent until the parent is the root. The bound stops an endless climb;
    // running out of steps gives nothing, and the capture falls back to the window itself.
    for (int depth = 0; depth < 32; ++depth) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned n = 0;
      if (XQueryTree(d_, w, &root, &parent, &children, &n) == 0) return std::nullopt;
      if (children != nullptr) XFree(children);
      if (parent == root) return w;
      w = parent;
    }
    return std::nullopt;
  }

  // The window as the compositing manager keeps it off screen; nothing when
  // no manager runs or the frame has no pixmap.
  Image from_compositor(const XWindowAttributes& attrs) {
    // The owner is asked for at each grab, so a compositing manager that starts or quits during a
    // capture is noticed.
    if (!composite_ || XGetSelectionOwner(d_, compositor_selection_) == 0) return nullptr;
    auto top = top_level();
    if (!top) return nullptr;
    XWindowAttributes top_attrs{};
    if (XGetWindowAttributes(d_, *top, &top_attrs) == 0) return nullptr;
    int ox = 0, oy = 0;
    Window child = 0;
    if (*top != window_) XTranslateCoordinates(d_, window_, *top, 0, 0, &ox, &oy, &child);
    // The pixmap holds the frame with its border.
    ox += top_attrs.border_width;
    // With a border of 2 and the window at (4, 24) inside the frame, the window starts at (6, 26)
    // in the pixmap. An 800-wide frame has an 804-wide pixmap, leaving at most 798 columns from
    // there; asking for more would make XGetImage fail.
    oy += top_attrs.border_width;
    const int pw = top_attrs.width + 2 * top_attrs.border_width;
    const int ph = top_attrs.height + 2 * top_attrs.border_width;
    const int w = std::min(attrs.width, pw - ox);
    const int h = std::min(attrs.height, ph - oy);
    if (ox < 0 || oy < 0 || w <= 0 || h <= 0) return nullptr;
    const Pixmap pixmap = XCompositeNameWindowPixmap(d_, *top);
    Image image(XGetImage(d_, pixmap, ox, oy, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap));
    // The image is already a copy on the client side, so the pixmap name can go now, whether or
    // not the read worked. Each grab makes a new name, which would otherwise pile up on the
    // server.
    XFreePixmap(d_, pixmap);
    // A pixmap has no visual, so its image names no colour masks: the
    // frame's visual says how its pixels are laid out.
    if (image && image->red_mask == 0 && image->green_mask == 0 && image->blue_mask == 0 &&
        top_attrs.visual != nullptr) {
      // Left at zero, the masks would fail the fast-path test in put_image and turn every channel
      // to 0, a black picture.
      image->red_mask = top_attrs.visual->red_mask;
      image->green_mask = top_attrs.visual->green_mask;
      image->blue_mask = top_attrs.visual->blue_mask;
    }
    return image;
  }

  // Reads the window's size afresh, so a resized window still fills the output. `frame_` is
  // written only at the end, once an image has been obtained.
  bool grab() {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d_, window_, &attrs) == 0 || attrs.map_state != IsViewable || attrs.width <= 0 ||
        attrs.height <= 0) {
      return false;
    }
    Frame& source = source_;
    source.width = static_cast<size_t>(attrs.width);
    source.height = static_cast<size_t>(attrs.height);
    source.bytes_per_row = source.width * 4;
    if (Image image = from_compositor(attrs)) {
      source.data.assign(source.bytes_per_row * source.height, 0);
      put_image(image.get(), source, 0, 0);
    } else {
      // What the screen shows of the window: XGetImage refuses a rectangle
      // that reaches past the screen, so only the part on it is asked for.
      int rx = 0, ry = 0;
      Window child = 0;
      const Window root = DefaultRootWindow(d_);
      XTranslateCoordinates(d_, window_, root, 0, 0, &rx, &ry, &child);
      XWindowAttributes root_attrs{};
      if (XGetWindowAttributes(d_, root, &root_attrs) == 0) return false;
      const int x0 = std::max(rx, 0), y0 = std::max(ry, 0);
      // A window 800 wide at x = -100 gives x0 = 0 and x1 = 700: 700 columns are read from window
      // column 100 and placed at column 100.
      const int x1 = std::min(rx + attrs.width, root_attrs.width), y1 = std::min(ry + attrs.height, root_attrs.height);
      if (x1 <= x0 || y1 <= y0) return false;
      Image shown(XGetImage(d_, window_, x0 - rx, y0 - ry, static_cast<unsigned>(x1 - x0),
                            static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap));
      if (!shown) return false;
      // The buffer is reused, so it is cleared first; otherwise the off-screen part would show
      // pixels of an earlier grab.
      source.data.assign(source.bytes_per_row * source.height, 0);
      put_image(shown.get(), source, static_cast<size_t>(x0 - rx), static_cast<size_t>(y0 - ry));
    }
    scale_bgra(source.data.data(), source.width, source.height, source.bytes_per_row, frame_);
    return true;
  }

  Display* const d_;
  const Window window_;
  const std::shared_ptr<Clock> clock_;
  bool composite_ = false;
  Atom compositor_selection_ = 0;
  Frame source_;  // the window at its own size, reused between grabs
  Frame frame_;
  bool have_ = false;
  std::chrono::steady_clock::time_point taken_{};
};

class X11WindowCapture final : public WindowCapture {
 public:
  explicit X11WindowCapture(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  common::Result<std::unique_ptr<WindowCapturer>> open(uint32_t id, uint32_t width, uint32_t height) override {
    if (width == 0 || height == 0) return common::Error("capture_failed", "A capture needs a size.");
    std::string why_not;
    Display* d = x11::open_display(&why_not);
    if (d == nullptr) return common::Error("capture_failed", "No X display: " + why_not + ".");
    XWindowAttributes attrs{};
    // Checks the window before a capturer exists to own the connection, so the failure path closes
    // it here.
    if (XGetWindowAttributes(d, static_cast<Window>(id), &attrs) == 0) {
      XCloseDisplay(d);
      return common::Error("capture_failed", "The window closed.");
    }
    return std::unique_ptr<WindowCapturer>(
        std::make_unique<X11Capturer>(d, static_cast<Window>(id), width, height, clock_));
  }

 private:
  const std::shared_ptr<Clock> clock_;
};

}  // namespace

std::shared_ptr<WindowCapture> x11_window_capture(std::shared_ptr<Clock> clock) {
  return std::make_shared<X11WindowCapture>(std::move(clock));
}

}  // namespace platform
