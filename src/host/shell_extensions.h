// The shell's built-in extensions that every application has: "app"
// (identity of the program) and "window" (operations of a page's own window),
// and the standard application menu the shell installs when the program
// supplies none.
#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/app.h"

namespace host {

std::vector<std::shared_ptr<Extension>> core_extensions();

// The standard menu: an application menu (About, Services, Hide, Hide Others,
// Quit), File (Close Window), Edit, View (Full Screen), Window and Help.
nlohmann::json standard_menu_json();

// What a menu item does when chosen; false for an unknown item.
bool choose_menu_item(App& app, const std::string& item);

}  // namespace host
