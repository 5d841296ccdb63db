// The program's icon in the menu bar and the update badge drawn on it.
//
//   auto st = menubar::status_icon::create(app, on_click);   // setup hook, main thread
//   menubar::status_icon::show_tray_update_badge(app);      // the updater, any thread
//
// The icon is created once by the setup hook and lives until the process
// ends; its handle is kept in MenubarState. The badge is a 7 x 7 point orange dot
// on the icon's button, added at most once.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "platform/geometry.h"
#include "platform/status_bar.h"

namespace host {
class App;
}

namespace menubar::status_icon {

// The built-in images: the mark, black on transparent, 8-bit RGBA PNG.
std::string_view small_png();  // 32 x 32 pixels, for standard screens
std::string_view large_png();  // 64 x 64 pixels, for Retina screens

// 32 below a backing scale of 1.9999999999999998 (the largest double below
// 2), else 64; also 64 when the scale is unknown.
int icon_size_px(std::optional<double> backing_scale);

struct PngHeader {
  int width = 0;
  int height = 0;
  int bit_depth = 0;
  int color_type = 0;  // 6: RGBA
};
// Checks a PNG's signature, chunk lengths and checksums up to IEND, and
// answers its header. Error "invalid_png" naming what is wrong. Pure.
common::Result<PngHeader> read_png(std::string_view bytes);

// Creates the icon with the image for the main screen's backing scale (read
// on the main thread; elsewhere, or with no screen, the large one), drawn as a
// template, without menu, title or tooltip; clicks go to `on_click` on the
// main thread. Stores the handle in MenubarState, releasing an earlier icon.
// Errors: the status bar's own ("status_bar_unavailable").
common::Status create(host::App& app, std::function<void(host::App&, platform::StatusItemClick)> on_click);

// The badge's frame on a button: centre x = (W - 18) / 2 + 14.76 from the
// left, c = (H - 18) / 2 + 10.125 below the top (y = c when flipped, H - c
// otherwise); 7 x 7 around it. Pure.
platform::Rect badge_frame(const platform::StatusButton& button);

// Draws the badge on the item's button unless a subview 7 points wide is
// already there. Main thread only; without a button nothing is drawn.
void add_status_item_badge(platform::StatusBar& bar, platform::StatusItemId item);

// Posts the badge to the main thread and returns at once; nothing happens
// when no icon has been stored. Any thread.
void show_tray_update_badge(host::App& app);

}  // namespace menubar::status_icon
