// Reading other applications' windows on Linux: the window manager's list of them (on the
// test session's display, openbox) and pictures scaled to a capture's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "host/runtime_clock.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_window_capture.h"
#include "platform/linux/x11_window_list.h"
#include "support/eventually.h"
#include "support/meeting_window.h"
// Last: Xlib defines names such as None and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

// --- scaling ---

platform::Frame checker(size_t w, size_t h, size_t stride) {
  // Builds a picture whose pixels tell their own position, so a test can see which source pixel
  // landed where. The stride must be at least 4 * w; whatever exceeds that is padding at the end
  // of each row.
  platform::Frame f;
  f.width = w;
  f.height = h;
  f.bytes_per_row = stride;
  // Padding keeps the value 7, which differs from the bytes expected in the checked pixel if a
  // copy took the rows as packed.
  f.data.assign(stride * h, 7);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      uint8_t* p = &f.data[y * stride + 4 * x];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 200;
      // Alpha starts at zero, so a 255 in the result can only have been written by the scaler.
      p[3] = 0;
    }
  }
  return f;
}

// The source rows are 32 bytes, 20 of pixels and 12 of padding. The result is packed: 3 rows of 20
// bytes make 60, and the pixel checked is the last one, at byte 56.
TEST(ScaleBgra, TheSameSizeCopiesPixelsAndMakesThemOpaque) {
  const auto src = checker(5, 3, 5 * 4 + 12);
  platform::Frame dst;
  dst.width = 5;
  dst.height = 3;
  platform::scale_bgra(src.data.data(), 5, 3, src.bytes_per_row, dst);
  EXPECT_EQ(dst.bytes_per_row, 20u);
  ASSERT_EQ(dst.data.size(), 60u);
  EXPECT_EQ(dst.data[4 * 4 + 20 * 2 + 0], 4);   // x = 4, y = 2: blue holds x
  EXPECT_EQ(dst.data[4 * 4 + 20 * 2 + 1], 2);   // green holds y
  EXPECT_EQ(dst.data[4 * 4 + 20 * 2 + 3], 255);  // alpha
}

TEST(ScaleBgra, HalvingAveragesNeighboursAndDoublingRepeatsThem) {
  // A 4 × 2 picture of two colour columns pairs: 0,0 | 100,100.
  platform::Frame src;
  src.width = 4;
  src.height = 2;
  src.bytes_per_row = 16;
  src.data.assign(32, 0);
  for (size_t y = 0; y < 2; ++y) {
    // Only byte 2 of a pixel, red in B, G, R, A order, is set in the right half.
    for (size_t x = 2; x < 4; ++x) src.data[y * 16 + 4 * x + 2] = 100;
  }
  platform::Frame half;
  half.width = 2;
  half.height = 1;
  platform::scale_bgra(src.data.data(), 4, 2, 16, half);
  // Each output pixel covers a 2 × 2 block lying wholly within one pair, so the averages are
  // exactly 0 and 100.
  EXPECT_EQ(half.data[2], 0);
  EXPECT_EQ(half.data[4 + 2], 100);

  platform::Frame twice;
  twice.width = 8;
  twice.height = 4;
  platform::scale_bgra(src.data.data(), 4, 2, 16, twice);
  EXPECT_EQ(twice.data[4 * 0 + 2], 0);
  EXPECT_EQ(twice.data[4 * 7 + 2], 100);
  // Between the two pairs the colour passes through the middle.
  EXPECT_GT(twice.data[4 * 4 + 2], 0);
  EXPECT_LT(twice.data[4 * 3 + 2], 100);
}

// --- the window manager's list ---

class WindowListTest : public testing::Test {
 protected:
  // A skip here returns from SetUp and keeps the test body from running, so the bodies can use
  // connection and list without checking them.
  void SetUp() override {
    if (std::getenv("SORVANE_TEST_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "no window manager on this display";
    std::string why;
    connection = platform::x11::Connection::open(&why);
    if (!connection) GTEST_SKIP() << why;
    list = platform::x11_window_list(connection);
  }
  // Asks for the list afresh on each call, so it can be polled while the window manager catches
  // up. An unreadable list and a missing window both give nullopt.
  std::optional<platform::DesktopWindow> listed(unsigned long id) {
    auto windows = list->windows();
    if (!windows) return std::nullopt;
    auto it = std::find_if(windows->begin(), windows->end(), [&](const auto& w) { return w.id == id; });
    if (it == windows->end()) return std::nullopt;
    return *it;
  }
  std::shared_ptr<platform::x11::Connection> connection;
  std::shared_ptr<platform::WindowList> list;
};

TEST_F(WindowListTest, NamesEachWindowsClassTitleProcessPlaceAndWhetherItShows) {
  EXPECT_TRUE(list->supported());
  testkit::MeetingWindow zoom({.title = "Zoom Meeting \u2013 Ana", .width = 640, .height = 360});
  ASSERT_TRUE(zoom.shown());
  Display* d = zoom.display();
  // Xlib takes property data of format 32 as an array of long, even where long has 64 bits, so a
  // narrower type would be misread.
  long pid = 4321;
  XChangeProperty(d, zoom.id(), XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  // Makes the server handle the property change before the list is read over the fixture's own
  // connection.
  XSync(d, False);
  auto w = listed(zoom.id());
  ASSERT_TRUE(w) << "not in the window manager's list";
  EXPECT_EQ(w->window_class, "zoom");
  EXPECT_EQ(w->instance, "zoom");
  EXPECT_EQ(w->title, "Zoom Meeting \u2013 Ana");
  EXPECT_EQ(w->pid, 4321);
  EXPECT_EQ(w->bounds.width, 640);
  EXPECT_EQ(w->bounds.height, 360);
  EXPECT_TRUE(w->on_screen);
  EXPECT_TRUE(w->normal_layer);

  // Minimised, it is still listed, not on screen.
  XIconifyWindow(d, zoom.id(), DefaultScreen(d));
  XSync(d, False);
  // The window manager acts on the request in its own time, which XSync does not wait for. The
  // condition also needs the window to be listed, so one that merely vanished would not pass.
  EXPECT_TRUE(testkit::eventually([&] {
    auto now = listed(zoom.id());
    return now && !now->on_screen;
  }));
}

TEST_F(WindowListTest, AWindowKeptAboveOrOfAnotherKindIsNotOfTheNormalLayer) {
  testkit::MeetingWindow above({.title = "Zoom Meeting", .width = 300, .height = 200});
  ASSERT_TRUE(above.shown());
  Display* d = above.display();
  // A mapped window's state is changed by asking the window manager with a client message rather
  // than by writing the property. The zeroed event leaves l[2], the place for a second state,
  // empty.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = above.id();
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // add
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
  e.xclient.data.l[3] = 2;
  // Sent to the root window with these masks, the message reaches the window manager, which
  // listens there for substructure events.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
  EXPECT_TRUE(testkit::eventually([&] {
    auto w = listed(above.id());
    return w && w->on_screen && !w->normal_layer;
  }));
}

TEST_F(WindowListTest, AWindowsPictureIsScaledToTheCaptureAndEndsWithTheWindow) {
  auto capture = platform::x11_window_capture(host::runtime_clock());
  // Held by pointer so that the test can close the window while the capturer is still open.
  auto zoom = std::make_unique<testkit::MeetingWindow>(testkit::MeetingWindowOptions{.width = 400, .height = 300});
  ASSERT_TRUE(zoom->shown());
  auto capturer = capture->open(static_cast<uint32_t>(zoom->id()), 800, 600);
  ASSERT_TRUE(capturer) << capturer.error().message;
  const platform::Frame* frame = (*capturer)->frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 800u);
  EXPECT_EQ(frame->height, 600u);
  // 800 pixels of 4 bytes with no padding. The 400 × 300 window is thus enlarged to twice its size
  // each way.
  EXPECT_EQ(frame->bytes_per_row, 3200u);
  // The window's dark background (26, 26, 28 of 255), opaque.
  EXPECT_NEAR(frame->data[4 * 10 + 3200 * 10 + 2], 26, 2);
  EXPECT_EQ(frame->data[4 * 10 + 3200 * 10 + 3], 255);
  // Compares addresses, not pixels: the capturer hands out its own frame again.
  EXPECT_EQ((*capturer)->frame(), frame) << "within half a second the same picture";

  // Taken before the reset, since the window object is gone when the refused open needs the id.
  const auto id = static_cast<uint32_t>(zoom->id());
  zoom.reset();
  // Polled because the previous picture may still be handed out for a short while.
  EXPECT_TRUE(testkit::eventually([&] { return (*capturer)->frame() == nullptr; }, 5s)) << "a closed window gives none";
  auto refused = capture->open(id, 800, 600);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The window closed.");
}

}  // namespace
