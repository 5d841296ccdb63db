// Application icons for Home: the icon of an installed application by name,
// as a PNG data URL. They come with Home; until then the command answers
// "get_home_app_icon is not available yet.".
#pragma once

#include "ipc/dispatcher.h"

namespace shell::app_icons {

ipc::Answer get_home_app_icon(const ipc::Call& call);  // async {name} -> data URL or null

}  // namespace shell::app_icons
