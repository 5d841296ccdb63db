// What the engine tells the windows about itself: "offline-status-changed"
// after every change of its state (the pages then ask offline_status again),
// and "offline-notice" for something the user should read
// (engine::show_notice, engine/engine.h).
//
//   offline::notify(app);                                    // after a change made by hand
//   offline::update(app, generation, change::phase(Phase::Loading));   // one setup step, then notify
//
// Any thread; neither holds a lock of the engine while it emits.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "offline/engine.h"

namespace host {
class App;
}

namespace offline {

inline constexpr std::string_view OFFLINE_NOTICE_EVENT = "offline-notice";
inline constexpr std::string_view OFFLINE_STATUS_CHANGED_EVENT = "offline-status-changed";

// {"enabled": bool}, the payload of "offline-status-changed".
nlohmann::ordered_json status_changed_payload(bool enabled);
// "offline-status-changed" to every window with whether the engine is
// requested now. Takes the state lock itself: never call it holding it.
void notify(host::App& app);
// One guarded setup step (EngineState::update), then notify when it applied.
void update(host::App& app, uint64_t captured_generation, const StatusChange& change);

}  // namespace offline
