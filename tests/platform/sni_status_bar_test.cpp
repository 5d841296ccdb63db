// The status icon as a StatusNotifierItem, against the private session bus of
// the test session (scripts/session-services.sh), with a watcher of our own
// in place of a panel's.
#include "platform/linux/sni_status_bar.h"

#include <gtest/gtest.h>
#include <png.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using platform::ButtonState;
using platform::MouseButton;
using platform::StatusItemClick;

// A 32 x 32 black glyph on a transparent ground: a template image as the
// program's own icons are.
std::string template_png() {
  // Only the alpha of the middle 16 x 16 pixels, 8 to 23 each way, is set. The colour bytes stay
  // 0, so the square is black and the rest transparent.
  std::vector<uint8_t> rgba(32 * 32 * 4, 0);
  for (int y = 8; y < 24; ++y) {
    for (int x = 8; x < 24; ++x) rgba[(y * 32 + x) * 4 + 3] = 0xFF;
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = 32;
  img.height = 32;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer the call only reports in size how many bytes are needed; the second call
  // writes them.
  png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// What a panel does: owns the watcher's name and records registrations.
class FakeWatcher {
 public:
  // The object is added before the name is claimed, so a call that comes as soon as the name
  // appears finds its handler. The thread starts last and dispatches the bus from then on.
  FakeWatcher() {
    EXPECT_GE(sd_bus_open_user(&bus_), 0);
    // Static, because sd-bus goes on using the table after the constructor has returned.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &FakeWatcher::on_register, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                       vtable, this),
              0);
    own();
    thread_ = std::thread([this] {
      while (!stop_) {
        {
          // The lock is held while messages are dispatched, hence also while on_register runs. The
          // inner loop goes on until nothing is left to process or an error comes back.
          std::lock_guard lock(mutex_);
          while (sd_bus_process(bus_, nullptr) > 0) {
          }
        }
        // Waits at most 20,000 microseconds, which is 20 ms, so stop_ is noticed soon even on a
        // silent bus.
        sd_bus_wait(bus_, 20'000);
      }
    });
  }
  // The thread must have ended before the connection it uses is closed.
  ~FakeWatcher() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  void own() {
    std::lock_guard lock(mutex_);
    EXPECT_GE(sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0), 0);
  }
  // Gives up the name but keeps the connection, the object and the list of registrations, so own()
  // can play the panel's return.
  void disown() {
    std::lock_guard lock(mutex_);
    EXPECT_GE(sd_bus_release_name(bus_, "org.kde.StatusNotifierWatcher"), 0);
  }
  std::vector<std::string> registered() {
    std::lock_guard lock(mutex_);
    return registered_;
  }

 private:
  // Runs inside sd_bus_process with mutex_ already held, so it must not lock it again: that would
  // deadlock. The string belongs to the message, so the list takes a copy.
  static int on_register(sd_bus_message* m, void* self, sd_bus_error*) {
    const char* service = nullptr;
    if (sd_bus_message_read(m, "s", &service) < 0) return -EINVAL;
    static_cast<FakeWatcher*>(self)->registered_.emplace_back(service);
    return sd_bus_reply_method_return(m, "");
  }
  sd_bus* bus_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> registered_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Four bytes a pixel, alpha first, then red, green and blue, row after row. In a picture 32 wide,
// pixel (2, 1) starts at byte (32 + 2) * 4 = 136. at() checks no bounds.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint8_t> argb;
  std::array<uint8_t, 4> at(int x, int y) const {
    const auto* p = &argb[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Reads the first picture of the property's array. When the call fails, the test is marked as
// failed and the result is 0 x 0 without bytes, so a caller must check the size before using at().
Pixels read_pixmap(sd_bus* bus, const std::string& service) {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  Pixels out;
  if (sd_bus_get_property(bus, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap",
                          &error, &reply, "a(iiay)") < 0) {
    ADD_FAILURE() << (error.message ? error.message : "IconPixmap unreadable");
    sd_bus_error_free(&error);
    return out;
  }
  if (sd_bus_message_enter_container(reply, 'a', "(iiay)") > 0 && sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
    const void* data = nullptr;
    size_t size = 0;
    sd_bus_message_read(reply, "ii", &out.width, &out.height);
    sd_bus_message_read_array(reply, 'y', &data, &size);
    // The data lies inside the reply, so it is copied before the reply is released.
    out.argb.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  }
  sd_bus_message_unref(reply);
  return out;
}

// A call that fails counts as no owner.
bool has_owner(sd_bus* bus, const std::string& name) {
  sd_bus_message* reply = nullptr;
  // sd-bus stores a "b" as an int, so a bool would be too small here.
  int owned = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         nullptr, &reply, "s", name.c_str()) < 0) {
    return false;
  }
  sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  return owned != 0;
}

TEST(SniStatusBarTest, TheItemRegistersDrawsItsIconAndDotAndTurnsPanelClicksIntoClicks) {
  // Without the variable the test ends before it claims the watcher's name on whatever user bus it
  // would find.
  if (std::getenv("SORVANE_TEST_SESSION_DIR") == nullptr) {
    GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
  }
  FakeWatcher watcher;
  auto bar = platform::sni_status_bar();
  ASSERT_NE(bar, nullptr);

  std::mutex clicks_mutex;
  std::vector<StatusItemClick> clicks;
  auto id = bar->create_item(platform::StatusItemImage{template_png(), 32, 32, true}, [&](StatusItemClick c) {
    std::lock_guard lock(clicks_mutex);
    clicks.push_back(c);
  });
  ASSERT_TRUE(id.ok()) << id.error().message;
  const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(*id);
  ASSERT_TRUE(testkit::eventually([&] { return watcher.registered().size() == 1; }, 5s));
  EXPECT_EQ(watcher.registered()[0], service);

  // The panel gets a connection of its own, as the watcher's is served by its thread.
  sd_bus* panel = nullptr;
  ASSERT_GE(sd_bus_open_user(&panel), 0);

  // The template glyph is drawn light; the transparent ground stays so.
  auto pixels = read_pixmap(panel, service);
  ASSERT_EQ(pixels.width, 32);
  // (16, 16) lies in the glyph's square and (2, 2) outside it. The black comes back as an opaque
  // light grey; for the ground only the alpha counts.
  EXPECT_EQ(pixels.at(16, 16), (std::array<uint8_t, 4>{0xFF, 0xF0, 0xF0, 0xF0}));
  EXPECT_EQ(pixels.at(2, 2)[0], 0);

  // Before a click the panel has not said where the item is.
  EXPECT_EQ(bar->item_frame(*id), std::nullopt);
  ASSERT_GE(sd_bus_call_method(panel, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                               nullptr, nullptr, "ii", 1800, 12),
            0);
  // One Activate gives two entries, Down and then Up, so both must be in before they are compared.
  ASSERT_TRUE(testkit::eventually([&] { std::lock_guard l(clicks_mutex); return clicks.size() == 2; }, 5s));
  {
    std::lock_guard l(clicks_mutex);
    EXPECT_EQ(clicks[0].button, MouseButton::Left);
    EXPECT_EQ(clicks[0].state, ButtonState::Down);
    EXPECT_EQ(clicks[1].state, ButtonState::Up);
  }
  const auto frame = bar->item_frame(*id);
  ASSERT_TRUE(frame.has_value());
  // The frame is centred on the point that Activate carried, 1800 across and 12 down.
  EXPECT_EQ(frame->x + frame->width / 2, 1800);
  EXPECT_EQ(frame->y + frame->height / 2, 12);
  ASSERT_GE(sd_bus_call_method(panel, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                               "ContextMenu", nullptr, nullptr, "ii", 1800, 12),
            0);
  ASSERT_TRUE(testkit::eventually([&] { std::lock_guard l(clicks_mutex); return clicks.size() == 4; }, 5s));
  {
    std::lock_guard l(clicks_mutex);
    EXPECT_EQ(clicks[3].button, MouseButton::Right);
  }

  // The update dot: a red disc in the top right corner of the 22-point button.
  platform::ButtonSubview dot{platform::Rect{14, 2, 6, 6}, true, 3, 0xFF3B30};
  ASSERT_TRUE(bar->add_button_subview(*id, dot));
  EXPECT_EQ(bar->button_subviews(*id).size(), 1u);
  pixels = read_pixmap(panel, service);
  // The 22-point button is drawn on 32 pixels. The dot's centre is 14 + 3 = 17 and 2 + 3 = 5
  // points, which scales to 24.7 and 7.3 and is cut to pixel (24, 7). That is just outside the
  // glyph's 8 to 23, so red there can only come from the dot.
  const double scale = 32.0 / 22;
  EXPECT_EQ(pixels.at(static_cast<int>(17 * scale), static_cast<int>(5 * scale)),
            (std::array<uint8_t, 4>{0xFF, 0xFF, 0x3B, 0x30}));
  EXPECT_EQ(pixels.at(16, 16), (std::array<uint8_t, 4>{0xFF, 0xF0, 0xF0, 0xF0})) << "the glyph is kept";

  // A panel that restarts gets the item again.
  watcher.disown();
  watcher.own();
  // disown() does not clear the list, so 2 means the first registration and one new one.
  EXPECT_TRUE(testkit::eventually([&] { return watcher.registered().size() == 2; }, 5s));

  bar->remove_item(*id);
  EXPECT_TRUE(testkit::eventually([&] { return !has_owner(panel, service); }, 5s));
  // An id that was removed is refused, even with a good image.
  EXPECT_FALSE(bar->set_image(*id, platform::StatusItemImage{template_png(), 32, 32, true}));
  sd_bus_flush_close_unref(panel);
}

TEST(SniStatusBarTest, AnImageThatIsNotAPngIsRefused) {
  if (std::getenv("SORVANE_TEST_SESSION_DIR") == nullptr) {
    GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
  }
  auto bar = platform::sni_status_bar();
  ASSERT_NE(bar, nullptr);
  // The size and the template flag are those of the good icon above, so only the bytes differ.
  auto id = bar->create_item(platform::StatusItemImage{"not a png", 32, 32, true}, [](StatusItemClick) {});
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().code, "status_bar_unavailable");
}

}  // namespace
