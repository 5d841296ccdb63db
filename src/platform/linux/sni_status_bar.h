// The status icon of a Linux desktop: a StatusNotifierItem on the session bus
// (the item protocol the panels of KDE, Xfce, Cinnamon, MATE, LXQt and GNOME's
// AppIndicator extension show), one bus connection and one service thread per
// item.
//
//   auto bar = platform::sni_status_bar();
//   auto id = bar->create_item(image, on_click);   // Activate -> left click, ContextMenu -> right click
//
// The item's picture is the PNG it is given, as an ARGB pixmap ("IconPixmap");
// a template image (a glyph the system colours) is drawn light, for the dark
// panels most desktops have. The views added on top of the button (the update
// dot) are painted into the pixmap. The panel says where the item is only when
// it is clicked (the coordinates of Activate), so `item_frame` is a 22-point
// square centred there, and nothing before the first click.
//
// Items are registered with the panel's watcher ("org.kde.StatusNotifierWatcher")
// and registered again whenever a watcher (re)appears; without one the item
// exists on the bus but no panel shows it, which is logged once.
// Any thread; the click handler runs on the item's service thread.
#pragma once

#include <memory>
#include <string>

#include "platform/status_bar.h"

namespace platform {

// Nothing (and the reason in `why_not`) when the session bus does not answer.
std::shared_ptr<StatusBar> sni_status_bar(std::string* why_not = nullptr);

}  // namespace platform
