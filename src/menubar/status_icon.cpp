/*
 * Puts a compiled-in PNG in the menu bar and later adds a dot to its button. Creation picks an
 * image by screen scale, checks it, hands it to the status bar and stores the returned handle in
 * MenubarState under its mutex. The badge path takes the same mutex on the main thread, so a badge
 * that runs before a handle is stored draws nothing.
 */
#include "menubar/status_icon.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "host/app.h"
#include "host/main_loop.h"
#include "menubar/codes.h"
#include "menubar/menubar_state.h"
#include "platform/screens.h"

namespace menubar::status_icon {
namespace {

constexpr double BADGE_SIZE = 7;
// Half of BADGE_SIZE, which rounds the square into a circle; change both together.
constexpr double BADGE_RADIUS = 3.5;
constexpr uint32_t BADGE_RGB = 0xFF6A00;

// The checksum PNG uses: reflected polynomial, all ones at the start, inverted at the end. The
// table holds eight shift steps for each byte value, so the loop needs one lookup per byte.
uint32_t crc32(std::string_view bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Reads four bytes, highest first: 00 00 01 00 gives 256. The caller must make sure at + 4 bytes
// exist. The uint8_t casts keep bytes from 0x80 up from being sign-extended.
uint32_t be32(std::string_view s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

common::Error bad_png(const std::string& why) { return common::Error(codes::INVALID_PNG, "not a valid PNG: " + why); }

}  // namespace

int icon_size_px(std::optional<double> backing_scale) {
  static const double LARGEST_BELOW_TWO = std::nextafter(2.0, 0.0);
  // 1.0 and 1.5 give 32; 2.0 and an unknown scale give 64.
  return backing_scale && *backing_scale < LARGEST_BELOW_TWO ? 32 : 64;
}

common::Result<PngHeader> read_png(std::string_view bytes) {
  static constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
  // Input shorter than eight bytes yields a shorter view, which fails the comparison too.
  if (bytes.substr(0, 8) != SIGNATURE) return bad_png("signature");
  size_t at = 8;
  PngHeader header;
  bool have_header = false;
  bool have_data = false;
  // Twelve bytes is the smallest chunk: length, type and checksum around no data.
  while (at + 12 <= bytes.size()) {
    const uint32_t length = be32(bytes, at);
    // The loop condition keeps this subtraction from wrapping. With 100 bytes and at = 33, a chunk
    // may hold at most 55.
    if (length > bytes.size() - at - 12) return bad_png("chunk longer than the file");
    std::string_view type = bytes.substr(at + 4, 4);
    // The checksum covers type and data but not the length field.
    std::string_view body = bytes.substr(at + 4, 4 + length);
    if (crc32(body) != be32(bytes, at + 8 + length)) return bad_png("checksum of " + std::string(type));
    std::string_view data = bytes.substr(at + 8, length);
    if (!have_header) {
      if (type != "IHDR" || length != 13) return bad_png("first chunk is not the header");
      header.width = static_cast<int>(be32(data, 0));
      header.height = static_cast<int>(be32(data, 4));
      header.bit_depth = uint8_t(data[8]);
      header.color_type = uint8_t(data[9]);
      // Sizes above the int range turn negative in the cast and are refused here as well.
      if (header.width <= 0 || header.height <= 0) return bad_png("empty image");
      have_header = true;
    } else if (type == "IDAT") {
      have_data = true;
    } else if (type == "IEND") {
      if (!have_data) return bad_png("no image data");
      // Bytes after IEND are not looked at, and the pixel data is never unpacked.
      return header;
    }
    // The 13-byte header chunk takes 25 bytes, so the second chunk starts at 33.
    at += 12 + length;
  }
  return bad_png("cut short");
}

common::Status create(host::App& app, std::function<void(host::App&, platform::StatusItemClick)> on_click) {
  std::optional<double> scale;
  if (host::on_main_thread()) {
    if (auto screen = app.desktop().screens().main_screen()) scale = screen->backing_scale;
  }
  const int size = icon_size_px(scale);
  const std::string_view png = size == 32 ? small_png() : large_png();
  auto header = read_png(png);
  // The images are compiled in; one that does not read is a broken build.
  if (!header || header->width != size || header->height != size || header->color_type != 6) {
    return common::Error(codes::INVALID_BUILD, "tray status PNGs must be valid");
  }
  platform::StatusItemImage image{std::string(png), size, size, true};
  host::App* target = &app;
  auto& bar = app.desktop().status_bar();
  // Captures by value, as clicks arrive after create has returned.
  auto created = bar.create_item(image, [target, on_click](platform::StatusItemClick click) {
    host::run_on_main([target, on_click, click] {
      // Clicks for an application that has gone (a test's) are dropped.
      if (host::current_app() == target && on_click) on_click(*target, click);
    });
  });
  if (!created) return created.take_error();
  auto state = app.state<menubar::MenubarState>();
  if (!state) return common::ok_status();
  std::optional<platform::StatusItemId> earlier;
  {
    std::lock_guard<std::mutex> lock(state->status_icon_mutex);
    earlier = state->status_icon;
    state->status_icon = *created;
  }
  // Removed after the mutex is released, and only once the new icon is in place.
  if (earlier) bar.remove_item(*earlier);
  return common::ok_status();
}

platform::Rect badge_frame(const platform::StatusButton& button) {
  // For an unflipped 30 x 22 button, cx = 6 + 14.76 = 20.76 and c = 2 + 10.125 = 12.125, so cy =
  // 9.875 and the frame starts at (17.26, 6.375).
  const double cx = (button.width - 18) * 0.5 + 14.76;
  const double c = (button.height - 18) * 0.5 + 10.125;
  const double cy = button.flipped ? c : button.height - c;
  return {cx - BADGE_SIZE / 2, cy - BADGE_SIZE / 2, BADGE_SIZE, BADGE_SIZE};
}

void add_status_item_badge(platform::StatusBar& bar, platform::StatusItemId item) {
  if (!host::on_main_thread()) return;
  auto button = bar.button(item);
  if (!button) return;
  for (const auto& view : bar.button_subviews(item)) {
    // The width is the dot's only mark, so another subview exactly this wide would also stop it
    // being drawn.
    if (view.frame.width == BADGE_SIZE) return;  // the dot is already there
  }
  platform::ButtonSubview dot;
  dot.frame = badge_frame(*button);
  dot.layer_backed = true;
  dot.corner_radius = BADGE_RADIUS;
  dot.background_rgb = BADGE_RGB;
  (void)bar.add_button_subview(item, dot);
}

void show_tray_update_badge(host::App& app) {
  auto state = app.state<menubar::MenubarState>();
  if (!state) return;
  // Carries the state and the desktop handle instead of the app, which the task therefore never
  // touches when it runs later.
  host::post_to_main([state, desktop = app.desktop_handle()] {
    std::lock_guard<std::mutex> lock(state->status_icon_mutex);
    if (state->status_icon) add_status_item_badge(desktop->status_bar(), *state->status_icon);
  });
}

}  // namespace menubar::status_icon
