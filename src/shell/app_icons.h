// Application icons for Home: the icon of an installed application by name,
// as a PNG data URL the page puts straight into an image.
//
//   invoke("get_home_app_icon", {name: "Firefox"})  // "data:image/png;base64,..." or null
//
// A name is refused (null) before anything is looked up when it is empty,
// longer than 255 bytes, or holds a slash, a backslash, a carriage return or
// a line feed; it is not trimmed. The command never fails: no application,
// no icon or no PNG picture is null too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipc/dispatcher.h"

namespace platform {
class AppIcons;
}

namespace shell::app_icons {

// Whether a name may be looked up at all.
bool acceptable_name(std::string_view name);

// The data URL of the application's icon; nothing for a refused name or no icon.
std::optional<std::string> icon_data_url(platform::AppIcons& icons, std::string_view name);

ipc::Answer get_home_app_icon(const ipc::Call& call);  // async {name} -> data URL or null

}  // namespace shell::app_icons
