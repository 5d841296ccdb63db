// Every IPC command of the program, one row each: name, where it runs, its
// parameters in declaration order, its body. Grouped by the area that owns the
// behaviour; each body lives in that area's module. A body whose area is not
// built yet answers "<name> is not available yet." and gets its real content
// with that area; its parameters are already the ones the front end sends, so
// calls are decoded (and refused) exactly as they will be.
#include "shell/command_table.h"

#include "account/commands.h"
#include "assistant/commands.h"
#include "dictation/commands.h"
#include "import/commands.h"
#include "meeting_ai/commands.h"
#include "meetings/commands.h"
#include "offline/commands.h"
#include "overlay/commands.h"
#include "recorder/commands.h"
#include "shell/app_icons.h"
#include "shell/chrome.h"
#include "shell/commands.h"
#include "shell/platform_info.h"
#include "shell/recent.h"
#include "shell/tray.h"
#include "shell/updater.h"

namespace shell {
namespace {

using namespace ipc;

// The cloud-access configuration {nativeBroker, supabaseUrl, anonKey,
// accessToken, expiresAt, userId, sorvaneApiUrl, sorvaneCapability}; every key
// may be missing or null. The gateway checks the addresses and the user id.
Type account_gate_config_type() {
  return t::record({{"nativeBroker", t::optional(t::boolean())},
                    {"supabaseUrl", t::optional(t::text())},
                    {"anonKey", t::optional(t::text())},
                    {"accessToken", t::optional(t::text())},
                    {"expiresAt", t::optional(t::integer())},
                    {"userId", t::optional(t::text())},
                    {"sorvaneApiUrl", t::optional(t::text())},
                    {"sorvaneCapability", t::optional(t::text())}});
}

std::vector<Command> rows() {
  const Param app = context(Context::App);
  const Param state = context(Context::State);
  const Param window = context(Context::Window);
  const Param request = context(Context::Request);
  const Param id = arg("id", t::text());
  namespace account_cmd = account::commands;
  namespace meetings_cmd = meetings::commands;
  namespace offline_cmd = offline::commands;
  namespace overlay_cmd = overlay::commands;
  namespace recorder_cmd = recorder::commands;
  return {
      // Application shell.
      {"quit_app", Run::Sync, {app}, commands::quit_app},
      {"get_platform_info", Run::Sync, {}, platform_info::get_platform_info},
      {"open_settings_window", Run::Sync, {app}, commands::open_settings_window},
      {"resize_tray_popover", Run::Sync, {app, arg("width", t::number()), arg("height", t::number())},
       commands::resize_tray_popover},
      {"sync_native_window_chrome", Run::Sync, {app, arg("chromeTheme", t::text()), arg("transparency", t::number())},
       commands::sync_native_window_chrome},
      {"recent_list", Run::Sync, {app}, recent::recent_list},
      {"recent_copy", Run::Sync, {app, arg("id", t::text())}, recent::recent_copy},
      {"recent_clear", Run::Sync, {app}, recent::recent_clear},
      {"get_home_app_icon", Run::Async, {app, arg("name", t::text())}, app_icons::get_home_app_icon},
      {"update_check", Run::Async, {app}, updater::commands::update_check},
      {"update_ready", Run::Sync, {app}, updater::commands::update_ready},
      {"update_install", Run::Sync, {app}, updater::commands::update_install},

      // Account and cloud access.
      {"native_auth_begin_login", {app, state, arg("provider", t::one_of({"google", "apple"}))},
       account_cmd::native_auth_begin_login_deferred},
      {"native_auth_cancel_login", Run::Async, {app, state}, account_cmd::native_auth_cancel_login},
      {"native_auth_get_session", {app, state}, account_cmd::native_auth_get_session_deferred},
      {"native_auth_get_summary", {app, state, arg("timeZone", t::text())},
       account_cmd::native_auth_get_summary_deferred},
      {"native_auth_logout", {app, state}, account_cmd::native_auth_logout_deferred},
      {"native_auth_prepare_dictation", {app, state}, account_cmd::native_auth_prepare_dictation_deferred},
      {"native_auth_capability_bootstrap", {app, state}, account_cmd::native_auth_capability_bootstrap_deferred},
      {"native_auth_account_operation", {app, state, arg("operation", t::text()), arg("body", t::json())},
       account_cmd::native_auth_account_operation_deferred},
      {"native_auth_client_log", Run::Sync,
       {arg("stage", t::text()), arg("code", t::text()), arg("ms", t::unsigned_integer())},
       account_cmd::native_auth_client_log_body},
      {"has_account_session", Run::Sync, {}, account_cmd::has_account_session},
      {"clear_account_gate", Run::Sync, {app}, account_cmd::clear_account_gate},
      {"update_account_gate", Run::Sync, {app, arg("config", account_gate_config_type())},
       account_cmd::update_account_gate},
      {"start_auth_callback_server", Run::Sync, {app}, account_cmd::start_auth_callback_server},
      {"take_auth_callback_url", Run::Sync, {}, account_cmd::take_auth_callback_url},

      // Dictation session.
      {"arm_follow_up", Run::Sync, {arg("turns", t::list(dictation::commands::conversation_turn_type()))},
       dictation::commands::arm_follow_up},
      {"clear_follow_up", Run::Sync, {}, commands::clear_follow_up},
      {"copy_speech_recovery", Run::Sync, {arg("sessionId", t::unsigned_integer())},
       dictation::commands::copy_speech_recovery},
      {"detect_hotkey_conflicts", Run::Sync, {arg("hotkeys", t::list(t::text()))},
       dictation::commands::detect_hotkey_conflicts},
      {"handle_focused_window_hotkey", Run::Sync,
       {app, arg("role", t::text()), arg("pressed", t::boolean()), window},
       dictation::commands::handle_focused_window_hotkey},
      {"list_input_devices", Run::Sync, {}, dictation::commands::list_input_devices},
      {"record_dictation_mark", Run::Sync, {arg("name", t::text())}, commands::record_dictation_mark},

      // Overlay panels and permissions.
      {"close_permission_guide", Run::Sync, {app, arg("returnToSorvane", t::boolean())},
       overlay_cmd::close_permission_guide},
      {"get_platform_permissions_status", Run::Async, {app}, overlay_cmd::get_platform_permissions_status},
      {"request_platform_permission", Run::Async, {app, arg("permissionId", t::text())},
       overlay_cmd::request_platform_permission},
      {"panic_reset_overlay", Run::Sync, {app}, overlay_cmd::panic_reset_overlay},
      {"set_visualizer_glass_regions", Run::Sync,
       {app, arg("regions", t::list(overlay_cmd::visualizer_glass_region_type()))},
       overlay_cmd::set_visualizer_glass_regions},
      {"set_visualizer_hit_region", Run::Sync, {arg("region", t::optional(commands::visualizer_hit_region_type()))},
       commands::set_visualizer_hit_region},
      {"set_visualizer_interactive", Run::Sync, {app, arg("interactive", t::boolean())},
       overlay_cmd::set_visualizer_interactive},
      {"system_settings_open", Run::Sync, {}, overlay_cmd::system_settings_open},
      {"visualizer_layout", Run::Sync, {app}, overlay_cmd::visualizer_layout},
      {"visualizer_notch_busy", Run::Sync, {app, arg("busy", t::boolean())}, overlay_cmd::visualizer_notch_busy},

      // On-device engine.
      {"offline_status", Run::Sync, {app}, offline_cmd::offline_status},
      {"offline_initialize", Run::Async, {app}, offline_cmd::offline_initialize},
      {"offline_start", Run::Async,
       {app, arg("pack", t::text()), arg("download", t::boolean()), arg("forMeetings", t::optional(t::boolean()))},
       offline_cmd::offline_start},
      {"offline_stop", Run::Async, {app}, offline_cmd::offline_stop},
      {"offline_set_keep_ready", Run::Async, {app, arg("enabled", t::boolean())}, offline_cmd::offline_set_keep_ready},
      {"offline_remove_pack", Run::Async, {app, arg("pack", t::text())}, offline_cmd::offline_remove_pack},
      {"offline_remove", Run::Async, {app}, offline_cmd::offline_remove},
      {"offline_show_notice", Run::Sync, {app, arg("message", t::text())}, offline_cmd::offline_show_notice},

      // Assistant and visual cards.
      {"get_home_weather", Run::Async, {app}, assistant::commands::get_home_weather},
      {"speed_test_vpn_active", Run::Sync, {}, commands::speed_test_vpn_active},

      // Meeting library.
      {"meetings_list", Run::Sync, {app}, meetings_cmd::meetings_list},
      {"meeting_get", Run::Sync, {app, id}, meetings_cmd::meeting_get},
      {"meeting_delete", Run::Sync, {app, id}, meetings_cmd::meeting_delete},
      {"meeting_delete_audio", Run::Sync, {app, id}, meetings_cmd::meeting_delete_audio},
      {"meeting_set_title", Run::Sync, {app, id, arg("title", t::text())}, meetings_cmd::meeting_set_title},
      {"meeting_set_tags", Run::Sync, {app, id, arg("tags", t::list(t::text()))}, meetings_cmd::meeting_set_tags},
      {"meeting_set_action_done", Run::Sync,
       {app, id, arg("index", t::unsigned_integer()), arg("done", t::boolean())},
       meetings_cmd::meeting_set_action_done},
      {"meeting_set_speaker_name", Run::Sync, {app, id, arg("speakerId", t::text()), arg("name", t::text())},
       meetings_cmd::meeting_set_speaker_name},
      {"meeting_dismiss_speaker_guess", Run::Sync, {app, id, arg("speakerId", t::text())},
       meetings_cmd::meeting_dismiss_speaker_guess},
      {"meeting_clear_chat", Run::Sync, {app, id}, meetings_cmd::meeting_clear_chat},
      {"meetings_apply_audio_retention", Run::Sync, {app}, meetings_cmd::meetings_apply_audio_retention},
      {"meeting_waveform", Run::Async, {app, id}, meetings_cmd::meeting_waveform},
      {"meeting_save_audio", Run::Async, {app, id}, meetings_cmd::meeting_save_audio},
      {"meeting_save_file", Run::Async, {app, request}, meetings_cmd::meeting_save_file},

      // Meeting intelligence and sync.
      {"meeting_summarize", Run::Sync, {app, id}, meeting_ai::commands::meeting_summarize},
      {"meeting_ask", Run::Async, {app, id, arg("question", t::text())}, meeting_ai::commands::meeting_ask},
      {"meetings_sync", Run::Async, {app}, meeting_ai::commands::meetings_sync},

      // Import of recordings and links.
      {"import_audio_start", Run::Sync, {app, arg("path", t::text()), arg("mode", t::text())},
       ::import::commands::import_audio_start},
      {"import_link_start", Run::Sync, {app, arg("url", t::text()), arg("mode", t::text())},
       ::import::commands::import_link_start},
      {"import_audio_cancel", Run::Sync, {app, arg("meetingId", t::text())}, ::import::commands::import_audio_cancel},

      // Meeting recorder.
      {"meeting_record_start", Run::Sync,
       {app, arg("systemAudio", t::boolean()), arg("mode", t::text()), arg("microphone", t::optional(t::boolean()))},
       recorder_cmd::meeting_record_start},
      {"meeting_record_pause", Run::Sync, {app, arg("paused", t::boolean())}, recorder_cmd::meeting_record_pause},
      {"meeting_record_stop", Run::Sync, {app}, recorder_cmd::meeting_record_stop},
      {"meeting_recorder_active", Run::Sync, {}, recorder_cmd::meeting_recorder_active},
      {"meeting_live_people", Run::Sync, {app}, recorder_cmd::meeting_live_people},
      {"meeting_tag_turns", Run::Sync,
       {app, id, arg("turnIndexes", t::list(t::unsigned_integer())), arg("name", t::text())},
       recorder_cmd::meeting_tag_turns},
      {"meeting_name_latest_others", Run::Sync, {app, arg("name", t::text())},
       recorder_cmd::meeting_name_latest_others},
      {"meeting_recorder_layout", Run::Sync, {app}, recorder_cmd::meeting_recorder_layout},
      {"meeting_recorder_dock", Run::Sync, {app, arg("docked", t::boolean())}, recorder_cmd::meeting_recorder_dock},
      {"meeting_recorder_resize", Run::Sync, {app, arg("width", t::number()), arg("height", t::number())},
       recorder_cmd::meeting_recorder_resize},
      {"meeting_recorder_pop_out", Run::Sync, {app, arg("screenX", t::number()), arg("screenY", t::number())},
       recorder_cmd::meeting_recorder_pop_out},
      {"meeting_system_audio_status", Run::Sync, {}, recorder_cmd::meeting_system_audio_status},
      {"meeting_request_system_audio", Run::Async, {app}, recorder_cmd::meeting_request_system_audio},
      {"meeting_screen_hints_app", Run::Sync, {}, commands::meeting_screen_hints_app},
      {"meeting_screen_hints_set", Run::Sync, {app, arg("enabled", t::boolean())},
       recorder_cmd::meeting_screen_hints_set},
  };
}

}  // namespace

const ipc::CommandTable& command_table() {
  static const ipc::CommandTable* table = new ipc::CommandTable(rows());
  return *table;
}

}  // namespace shell
