/*
 * Answers questions about imports from the App's ImportState and makes the checks that come before
 * an import starts. begin() only reads state and reserves nothing, so what it found stays true
 * only while the caller holds the turn that run_start() hands out. Registering the job in the slot
 * is a separate step.
 */
#include "import/import.h"

#include <stdexcept>

#include "account/gateway_port.h"
#include "engine/engine.h"
#include "host/app.h"
#include "import/codes.h"

namespace import {

bool is_any_importing(host::App& app) {
  auto state = app.state<ImportState>();
  return state && state->any();
}

bool is_importing(host::App& app, std::string_view meeting_id) {
  auto state = app.state<ImportState>();
  return state && state->importing(meeting_id);
}

common::Result<Begun> begin(host::App& app, std::string_view mode_text) {
  auto mode = meetings::parse_mode(mode_text);
  if (!mode) return common::Error(codes::INVALID_MODE, mode.error().message);
  if (*mode != meetings::Mode::Cloud && !engine::of(app)->ready()) {
    return common::Error(codes::ON_DEVICE_OFF, std::string(ON_DEVICE_OFF_TEXT));
  }
  auto user = account::gateway_user(app);
  if (!user || user->empty()) return common::Error(codes::SIGNED_OUT, std::string(SIGN_IN_TO_IMPORT));
  auto state = app.state<ImportState>();
  // Whether another import holds the slot is not asked here; occupy() refuses that case.
  if (state && state->recording()) return common::Error(codes::RECORDING, std::string(STOP_RECORDING_FIRST));
  return Begun{*user, *mode};
}

void run_start(host::App& app, std::function<void(host::AsyncLock::Held)> start) {
  auto state = app.state<ImportState>();
  // The functions above take a missing state as nothing running; a start can't, because it would
  // have no turn to hold.
  if (!state) throw std::logic_error("the App was built without the import area");
  state->starts().acquire(std::move(start));
}

void connect_recorder(host::App& app, RecorderPort port) {
  if (auto state = app.state<ImportState>()) state->connect_recorder(std::move(port));
}

}  // namespace import
