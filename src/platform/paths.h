// Where the program keeps its files: the XDG data folder, so tests point HOME
// (with XDG_DATA_HOME unset) at a temporary folder.
//
//   auto dir = platform::app_data_dir();   // ".../.local/share/sorvane"
//
// Any thread; read the environment at every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The bundle identifier that names the program's desktop identity (keychain
// services, the single-instance socket, the old data folder).
inline constexpr std::string_view BUNDLE_ID = "com.tenwick.sorvane";
// The name of the program's data folder.
inline constexpr std::string_view DATA_FOLDER_NAME = "sorvane";

// HOME, or nothing when it is unset or empty.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME/sorvane, or HOME/.local/share/sorvane when XDG_DATA_HOME is
// unset, empty or not absolute; nothing without either.
std::optional<std::filesystem::path> xdg_data_dir();

// Where earlier builds kept the data: HOME/Library/Application Support/<bundle id>.
std::optional<std::filesystem::path> library_data_dir();

// The data folder in use: xdg_data_dir(), except while the old folder is the
// only one there is (its move at start-up failed, and the next start tries
// again): then the old folder, so nothing of the user's is out of sight.
std::optional<std::filesystem::path> app_data_dir();

}  // namespace platform
