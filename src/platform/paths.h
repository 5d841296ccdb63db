// Where the program keeps its files. The folder names follow the desktop's
// conventions under HOME, so tests point HOME at a temporary folder.
//
//   auto dir = platform::app_data_dir();   // ".../Library/Application Support/com.tenwick.sorvane"
//
// Any thread; read HOME at every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The bundle identifier that names the program's folders.
inline constexpr std::string_view BUNDLE_ID = "com.tenwick.sorvane";

// HOME, or nothing when it is unset or empty.
std::optional<std::filesystem::path> home_dir();
// HOME/Library/Application Support/<bundle id>; nothing without HOME.
std::optional<std::filesystem::path> app_data_dir();

}  // namespace platform
