/*
 * Toggles the menu-bar popover on a click of the status icon and answers two page commands, one
 * raising the main window and one resizing the popover. Placement takes three steps: under_icon
 * derives the wanted corner from the icon's frame, kept_on_screen pulls it inside a screen, and
 * place_by_icon applies the result. The click handler and the resize command both go through
 * place_by_icon, which reads the popover's size afresh.
 */
#include "menubar/tray.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "host/app.h"
#include "host/window.h"
#include "menubar/codes.h"
#include "menubar/menubar_state.h"
#include "platform/screens.h"

namespace menubar {
namespace {

// The popover's top-left corner: horizontally centred under the icon, its top
// edge at the icon's bottom; nothing when the icon's place is unknown.
std::optional<host::Point> under_icon(host::App& app, const host::WindowSnapshot& popover) {
  auto state = app.state<MenubarState>();
  if (!state) return std::nullopt;
  std::optional<platform::StatusItemId> icon;
  {
    // Copies the id out so that the mutex is not held during the status bar call below.
    std::lock_guard<std::mutex> lock(state->status_icon_mutex);
    icon = state->status_icon;
  }
  if (!icon) return std::nullopt;
  auto frame = app.desktop().status_bar().item_frame(*icon);
  if (!frame) return std::nullopt;
  // An icon at x 1000, 30 wide, with a popover 400 wide gives 1000 + 15 - 200 = 815.
  return host::Point{frame->x + frame->width / 2 - popover.size.width / 2, frame->y + frame->height};
}

common::Result<host::Point> kept_on_screen(const platform::Screens& screens, host::Point p,
                                           const host::WindowSnapshot& popover) {
  // Probes the popover's top centre, which for a corner from under_icon is the icon's bottom
  // centre, so the icon's own screen is preferred.
  auto screen = screens.screen_at(p.x + popover.size.width / 2, p.y);
  if (!screen) screen = screens.main_screen();
  if (!screen) return common::Error(codes::NO_SCREEN, "no screen to keep the popover on");
  const auto& f = screen->frame;
  // The inner max keeps the upper bound from falling below the lower, which std::clamp requires;
  // an oversized popover sticks to the left or top edge.
  p.x = std::clamp(p.x, f.x, std::max(f.x, f.x + f.width - popover.size.width));
  p.y = std::clamp(p.y, f.y, std::max(f.y, f.y + f.height - popover.size.height));
  return p;
}

// Puts the popover under the icon for its size now.
void place_by_icon(host::App& app, const host::Window& popover) {
  auto snap = popover.snapshot();
  if (!snap) return;
  auto place = under_icon(app, *snap);
  if (!place) return;
  auto constrained = kept_on_screen(app.desktop().screens(), *place, *snap);
  if (constrained) {
    (void)popover.set_position(*constrained);
  } else {
    common::log_err("Tray", "move_window_constrained failed: " + constrained.error().message);
    (void)popover.set_position(*place);
  }
}

}  // namespace

void handle_tray_event(host::App& app, platform::StatusItemClick click) {
  if (click.state != platform::ButtonState::Up) return;
  auto popover = host::get_window("tray-popover");
  if (!popover) return;
  auto visible = popover->is_visible();
  // A visibility that cannot be read counts as hidden, so the click shows the popover.
  if (visible && *visible) {
    (void)popover->hide();
    return;
  }
  place_by_icon(app, *popover);
  (void)popover->show();
  (void)popover->set_focus();
}

namespace commands {

ipc::Answer open_settings_window(const ipc::Call&) {
  if (auto main = host::get_window("main")) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
  }
  return nlohmann::json(nullptr);
}

ipc::Answer resize_tray_popover(const ipc::Call& call) {
  auto popover = host::get_window("tray-popover");
  if (!popover) return common::Error(codes::WINDOW_NOT_FOUND, "tray-popover window not found");
  // The size is set before placing, because place_by_icon centres by the size in a new snapshot.
  auto st = popover->set_size({call.number("width"), call.number("height")});
  if (!st) return common::Error(codes::RESIZE_FAILED, "failed to set tray size: " + st.error().message);
  // Its page sizes it as it first shows: still centred under the icon.
  if (auto visible = popover->is_visible(); visible && *visible) place_by_icon(call.app(), *popover);
  return nlohmann::json(nullptr);
}

}  // namespace commands
}  // namespace menubar
