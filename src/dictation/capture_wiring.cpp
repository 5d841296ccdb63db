/*
 * Binds the hooks of the realtime session, the capture and the input-loss release to the running
 * application. The lambdas that use the app keep a reference to it and look up its state when they
 * are called, so the app must outlive the links. The builders fill in the application's part only;
 * the caller sets the rest before use, since calling an empty std::function throws.
 */
#include "dictation/capture_wiring.h"

#include "account/realtime_token.h"
#include "config/endpoints.h"
#include "dictation/dictation_state.h"
#include "host/app.h"
#include "host/settings.h"
#include "host/test_control.h"

namespace dictation {
namespace {

std::function<void(const std::string&)> dev_log_to(host::App& app) {
  return [&app](const std::string& line) { app.emit("dev-log", nlohmann::ordered_json(line)); };
}

}  // namespace

elevenlabs::Endpoint realtime_endpoint() {
  elevenlabs::Endpoint e;
  e.base_url = config::endpoints().speech_service;
  e.socket.ca_file = host::test_ca_file();
  return e;
}

elevenlabs::SessionHooks realtime_hooks(host::App& app) {
  elevenlabs::SessionHooks h;
  h.clock = app.desktop().clock_handle();
  h.emit = [&app](const std::string& event, const nlohmann::ordered_json& payload) { app.emit(event, payload); };
  h.dev_log = dev_log_to(app);
  h.mark = [&app](uint64_t session, std::string_view mark) { state(app).timing.mark_dynamic(session, mark); };
  h.field = [&app](uint64_t session, std::string_view name, std::string_view value) {
    state(app).timing.set_field(session, name, value);
  };
  // Best effort: the next dictation finds a token waiting.
  h.refill_token_reserve = [&app] {
    // The context is built at each call, not when the hooks are made.
    account::realtime_token::refill_reserve_best_effort(account::realtime_token::context_for(app));
  };
  return h;
}

capture::CaptureLink capture_link(host::App& app) {
  capture::CaptureLink l;
  l.emit = [&app](const std::string& event, const nlohmann::ordered_json& payload) { app.emit(event, payload); };
  l.dev_log = dev_log_to(app);
  l.mark = [&app](uint64_t session, std::string_view mark) { state(app).timing.mark_dynamic(session, mark); };
  l.field = [&app](uint64_t session, std::string_view name, std::string_view value) {
    state(app).timing.set_field(session, name, value);
  };
  return l;
}

// A snapshot for one capture: the saved device name is read once here, so a setting changed later
// shows only in the next env.
capture::CaptureEnv capture_env(host::App& app) {
  return capture::CaptureEnv{.audio = app.desktop().audio_handle(),
                             .meter = state(app).meter,
                             .saved_device = capture::load_selected_input_device(host::stored_setting)};
}

// is_current_recording, note_input_lost and release_session are still empty here, and
// release_after_input_loss calls all three.
capture::InputLossLink input_loss_link(host::App& app) {
  capture::InputLossLink l;
  l.show_error = [&app](const std::string& message) { app.emit("offline-notice", nlohmann::ordered_json(message)); };
  l.dev_log = dev_log_to(app);
  l.field = [](uint64_t, std::string_view, std::string_view) {};
  l.clock = app.desktop().clock_handle();
  return l;
}

}  // namespace dictation
