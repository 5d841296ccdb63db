/*
 * Connects the dictation and meeting code to the engine held in the App's EngineState. Speech,
 * cleanup, translation and Assistant calls go through the engine interface by way of engine_of,
 * while text_completion works on the state itself. Changes travel the other way: update applies a
 * setup step and, if it took effect, notify tells the windows.
 */
#include "offline/on_device.h"

#include "host/app.h"
#include "host/runtime.h"
#include "host/window.h"
#include "offline/engine.h"
#include "overlay/placement.h"

namespace offline {

namespace {

// Falls back to the absent engine when the App has no EngineState, so the callers below use the
// result without a null test.
std::shared_ptr<engine::Engine> engine_of(host::App& app) {
  auto state = app.state<EngineState>();
  return state ? state->engine() : engine::absent_engine();
}

}  // namespace

bool is_requested(host::App& app) { return engine_of(app)->requested(); }
bool is_ready(host::App& app) { return engine_of(app)->ready(); }

std::shared_ptr<engine::AudioSender> new_session(host::App& app, uint32_t sample_rate, uint16_t channels,
                                                 uint64_t session_id, engine::SessionLink link) {
  // A callback the caller supplied is kept. The default one holds the App by reference, so the App
  // must outlive the session's link.
  if (!link.show_error) {
    link.show_error = [&app](const std::string& message) { show_error(app, message); };
  }
  return engine::start_session(engine_of(app), sample_rate, channels, session_id, std::move(link),
                               [](std::function<void()> task) { host::runtime::spawn_blocking(std::move(task)); });
}

std::string cleanup_sync(host::App& app, const std::string& text, uint64_t session_id) {
  return engine_of(app)->cleanup(text, session_id);
}

common::Result<std::string> translate_sync(host::App& app, const std::string& text, std::string_view target_language) {
  return engine_of(app)->translate(text, target_language);
}

common::Result<engine::AssistantReply> command_sync(host::App& app, std::string_view selection,
                                                    std::string_view instruction, std::string_view target_app) {
  return engine_of(app)->command(selection, instruction, target_app);
}

common::Result<std::string> text_completion(host::App& app, const nlohmann::json& messages,
                                            const std::optional<nlohmann::json>& schema, uint32_t max_tokens,
                                            const CallOptions& options) {
  auto state = app.state<EngineState>();
  // There is no absent engine to answer on this path, so the missing state gets its own error
  // here.
  if (!state) return common::Error("offline_off", std::string(OFF_TEXT));
  return text_completion(*state, messages, schema, max_tokens, options);
}

void reveal_overlay(host::App& app) {
  auto pill = host::get_window("visualizer");
  if (!pill) return;
  // The pill is placed before it is shown, and only when the overlay's state exists.
  if (app.state<overlay::OverlayState>()) overlay::update_pill_position(app);
  // Best effort: a notice that cannot bring the pill forward is still emitted.
  (void)pill->unminimize();
  (void)pill->show();
  (void)pill->set_always_on_top(true);
}

void show_error(host::App& app, std::string_view message) {
  // The window comes forward first, so the pill is up, where that is possible, when the notice
  // arrives.
  reveal_overlay(app);
  app.emit(std::string(OFFLINE_NOTICE_EVENT), nlohmann::ordered_json(std::string(message)));
}

nlohmann::ordered_json status_changed_payload(bool enabled) { return {{"enabled", enabled}}; }

void notify(host::App& app) {
  auto state = app.state<EngineState>();
  // Without an EngineState the event still goes out, with enabled false.
  app.emit(std::string(OFFLINE_STATUS_CHANGED_EVENT), status_changed_payload(state && state->is_requested()));
}

void update(host::App& app, uint64_t captured_generation, const StatusChange& change) {
  auto state = app.state<EngineState>();
  // A step that is not applied, such as one from a superseded generation, sends no event. notify
  // runs after update has returned because it takes the state lock itself.
  if (state && state->update(captured_generation, change)) notify(app);
}

}  // namespace offline
