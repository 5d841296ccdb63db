// Callers by window: which of the program's own commands (names without the
// "plugin:" prefix) the pages of each window may call. A window may call only
// what its pages use; "main" may call every command, and a window the table
// does not name may call none.
//
//   if (auto refusal = config::refuse_caller("quit_app", call.window)) {
//     reply.error(*refusal);   // "Command quit_app not allowed for window visualizer"
//   }
//
// Pure; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace config {

// The commands of `window`; nothing for "main" (every command). A window the
// table does not name has the empty set.
std::optional<std::set<std::string, std::less<>>> commands_for_window(std::string_view window);

// Nothing when `window` may call `command`; otherwise the refusal the page gets.
std::optional<std::string> refuse_caller(std::string_view command, std::string_view window);

}  // namespace config
