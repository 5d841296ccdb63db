/*
 * Tells the windows whether the engine is requested, on demand or after a guarded step that
 * applied.
 */
#include "offline/announce.h"

#include "host/app.h"

namespace offline {

nlohmann::ordered_json status_changed_payload(bool enabled) { return {{"enabled", enabled}}; }

void notify(host::App& app) {
  auto state = app.state<EngineState>();
  // A missing state is sent as enabled false.
  app.emit(std::string(OFFLINE_STATUS_CHANGED_EVENT), status_changed_payload(state && state->is_requested()));
}

void update(host::App& app, uint64_t captured_generation, const StatusChange& change) {
  auto state = app.state<EngineState>();
  if (state && state->update(captured_generation, change)) notify(app);
}

}  // namespace offline
