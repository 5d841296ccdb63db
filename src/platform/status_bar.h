// The menu bar's status items (the icon at the top right of the screen).
//
//   auto& bar = app.desktop().status_bar();
//   auto id = bar.create_item(image, on_click);
//   auto frame = bar.item_frame(*id);   // where to place a popover
//
// Any thread. The click handler runs on the thread the click arrives on (the
// main thread, in the simulation the thread that delivers it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/geometry.h"

namespace platform {

struct StatusItemImage {
  std::string png;        // PNG bytes
  int width_px = 0;
  int height_px = 0;
  bool is_template = true;  // drawn by the system in the menu bar's colour
};

enum class MouseButton { Left, Right };
enum class ButtonState { Down, Up };
struct StatusItemClick {
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

using StatusItemId = uint64_t;

// An item's button as the desktop draws it: its size in points and whether its
// coordinates are flipped (y grows downwards from the top edge).
struct StatusButton {
  double width = 0;
  double height = 0;
  bool flipped = true;
};

// A plain view placed on top of the button (the update dot). The frame is in
// the button's own coordinates, which follow its flipped flag.
struct ButtonSubview {
  Rect frame;
  bool layer_backed = true;
  double corner_radius = 0;      // points
  uint32_t background_rgb = 0;   // 0xRRGGBB, opaque
  bool operator==(const ButtonSubview&) const = default;
};

class StatusBar {
 public:
  virtual ~StatusBar() = default;
  // Fails with "status_bar_unavailable" when the menu bar refuses an item.
  virtual common::Result<StatusItemId> create_item(const StatusItemImage& image,
                                                   std::function<void(StatusItemClick)> on_click) = 0;
  virtual common::Status set_image(StatusItemId id, const StatusItemImage& image) = 0;
  virtual void remove_item(StatusItemId id) = 0;
  // The item's button in screen coordinates; nothing when the item is gone.
  virtual std::optional<Rect> item_frame(StatusItemId id) const = 0;
  // The item's button; nothing when the item has none or is gone.
  virtual std::optional<StatusButton> button(StatusItemId id) const = 0;
  // The views added on top of the button, in the order they were added.
  virtual std::vector<ButtonSubview> button_subviews(StatusItemId id) const = 0;
  // Fails with "status_item_gone" or "no_button". Main thread on the desktop.
  virtual common::Status add_button_subview(StatusItemId id, const ButtonSubview& view) = 0;
};

}  // namespace platform
