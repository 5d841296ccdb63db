/*
 * Decides from one fixed table which commands a window may call. Both functions settle "main"
 * before they look at the table, and a label without a row gets nothing, so a new window can call
 * no command until a row is added.
 */
#include "config/callers.h"

#include <map>

namespace config {
namespace {

using Names = std::set<std::string, std::less<>>;

// Built on first use and constant afterwards. std::less<> lets find and count take a string_view
// without building a string.
const std::map<std::string, Names, std::less<>>& table() {
  static const std::map<std::string, Names, std::less<>> TABLE = {
      {"visualizer",
       {"arm_follow_up", "clear_follow_up", "copy_speech_recovery", "get_platform_info", "has_account_session",
        "panic_reset_overlay", "record_dictation_mark", "set_visualizer_glass_regions", "set_visualizer_hit_region",
        "set_visualizer_interactive", "speed_test_vpn_active", "visualizer_layout", "visualizer_notch_busy"}},
      {"tray-popover",
       {"get_platform_info", "has_account_session", "list_input_devices", "meetings_list", "offline_start",
        "offline_status", "offline_stop", "open_settings_window", "quit_app", "recent_clear", "recent_copy",
        "recent_list", "resize_tray_popover"}},
      {"recorder",
       {"meeting_live_people", "meeting_name_latest_others", "meeting_record_pause", "meeting_record_stop",
        "meeting_recorder_dock", "meeting_recorder_layout", "meeting_recorder_pop_out", "meeting_recorder_resize",
        "meeting_set_speaker_name", "open_settings_window"}},
      {"permission-guide", {"close_permission_guide", "get_platform_permissions_status", "system_settings_open"}},
  };
  return TABLE;
}

}  // namespace

std::optional<Names> commands_for_window(std::string_view window) {
  // No value means no limit, while an empty set means no command at all; callers must keep the two
  // apart.
  if (window == "main") return std::nullopt;
  auto it = table().find(window);
  return it == table().end() ? Names{} : it->second;
}

std::optional<std::string> refuse_caller(std::string_view command, std::string_view window) {
  if (window == "main") return std::nullopt;
  auto it = table().find(window);
  // An unknown window and an unlisted command end in the same refusal. Names match exactly, case
  // included.
  if (it != table().end() && it->second.count(command)) return std::nullopt;
  return "Command " + std::string(command) + " not allowed for window " + std::string(window);
}

}  // namespace config
