// The on-device mode as the dictation road uses it: whether it is chosen and
// ready, an on-device dictation session, and the synchronous cleanup,
// translation and Assistant calls, all on the App's engine (the interface is
// engine/engine.h, held by offline::EngineState). Until an engine is
// installed nothing is requested or ready and the calls answer as an absent
// engine would.
//
//   if (offline::is_requested(app)) {
//     engine_state->session.store(id);
//     auto sender = offline::new_session(app, 48000, 1, id, link);   // link: dictation's callbacks
//     sender->send(chunk);                                          // the microphone's chunks
//     sender.reset();                                               // the release: the audio ends
//   }
//   std::string cleaned = offline::cleanup_sync(app, transcript, id);
//
// Any thread; the *_sync calls block (the finish thread), never the main one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "engine/engine.h"
#include "offline/engine.h"

namespace host {
class App;
}

namespace offline {

inline constexpr std::string_view OFFLINE_NOTICE_EVENT = "offline-notice";
inline constexpr std::string_view OFFLINE_STATUS_CHANGED_EVENT = "offline-status-changed";

// The mode is chosen and its engine ready or on its way.
bool is_requested(host::App& app);
// The engine belongs to the signed-in user and is ready.
bool is_ready(host::App& app);

// engine::start_session on the app's engine, with the transcription on the
// App's blocking pool; a link without show_error shows errors with show_error.
std::shared_ptr<engine::AudioSender> new_session(host::App& app, uint32_t sample_rate, uint16_t channels,
                                                 uint64_t session_id, engine::SessionLink link);

// The text to paste; `text` itself when the engine does no cleanup.
std::string cleanup_sync(host::App& app, const std::string& text, uint64_t session_id);
// The translation, or the engine's error text.
common::Result<std::string> translate_sync(host::App& app, const std::string& text, std::string_view target_language);
// An on-device Assistant request (no follow-up turns).
common::Result<engine::AssistantReply> command_sync(host::App& app, std::string_view selection,
                                                    std::string_view instruction, std::string_view target_app);

// A text completion on the App's engine state (offline/transport.h):
// meeting notes and answers. "Zoviririz is off." when the App has none.
common::Result<std::string> text_completion(host::App& app, const nlohmann::json& messages,
                                            const std::optional<nlohmann::json>& schema, uint32_t max_tokens,
                                            const CallOptions& options = {});

// Shows the overlay window ("visualizer") when it exists; failures ignored.
void reveal_overlay(host::App& app);
// reveal_overlay, then "offline-notice" with the message to every window.
void show_error(host::App& app, std::string_view message);

// {"enabled": bool}, the payload of "offline-status-changed".
nlohmann::ordered_json status_changed_payload(bool enabled);
// "offline-status-changed" to every window with whether the engine is
// requested now. Takes the state lock itself: never call it holding it.
void notify(host::App& app);
// One guarded setup step (EngineState::update), then notify when it applied.
void update(host::App& app, uint64_t captured_generation, const StatusChange& change);

}  // namespace offline
