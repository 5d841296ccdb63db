// The App-level calls of the engine's public face (engine/engine.h,
// engine/meetings.h), answered from the App's EngineState.
#include "engine/engine.h"
#include "engine/meetings.h"
#include "host/app.h"
#include "offline/announce.h"
#include "offline/codes.h"
#include "offline/engine.h"
#include "offline/local_text.h"
#include "offline/personalization.h"

namespace engine {

// Without a registered state this answers absent_engine(), so transcribe_piece below can call
// through the result without a check of its own.
std::shared_ptr<Engine> of(host::App& app) {
  auto state = app.state<offline::EngineState>();
  return state ? state->engine() : absent_engine();
}

void show_notice(host::App& app, std::string_view message) {
  // Best effort: a notice whose window cannot come forward is still raised.
  if (auto state = app.state<offline::EngineState>()) state->dictation_port().bring_notice_forward();
  // Emitted after the bring-forward call, with no lock of the state held: dictation_port() hands
  // out a copy.
  app.emit(std::string(offline::OFFLINE_NOTICE_EVENT), nlohmann::ordered_json(std::string(message)));
}

void connect_dictation(host::App& app, DictationPort port) {
  if (auto state = app.state<offline::EngineState>()) state->set_dictation_port(std::move(port));
}

TextWork text_work(host::App& app) {
  auto state = app.state<offline::EngineState>();
  // The answer is a snapshot. is_ready and supports_text each take the state lock on their own, so
  // the engine may stop right after it and the request that follows must still handle being
  // refused.
  if (!state || !state->is_ready()) return TextWork::NotRunning;
  return state->supports_text() ? TextWork::Ready : TextWork::TranscribesOnly;
}

common::Result<std::string> complete_text(host::App& app, const nlohmann::json& messages,
                                          const std::optional<nlohmann::json>& schema, uint32_t max_tokens,
                                          const CompletionOptions& options) {
  auto state = app.state<offline::EngineState>();
  // An App without the state answers just as an engine that is switched off would, so callers have
  // one case to handle.
  if (!state) return common::Error(offline::codes::OFFLINE_OFF, std::string(offline::OFF_TEXT));
  offline::CallOptions call;
  // Of the caller's options this one is carried over; the rest of CallOptions keeps its defaults.
  call.abandoned = options.abandoned;
  return offline::text_completion(*state, messages, schema, max_tokens, call);
}

std::string speech_context(host::App& app) {
  auto state = app.state<offline::EngineState>();
  return (state ? offline::load_personalization(*state) : offline::Personalization{}).speech_context();
}

common::Result<std::string> transcribe_piece(host::App& app, std::string_view wav, const PieceRequest& request) {
  // Goes through of(), so an engine installed with set_engine serves this call, whereas
  // complete_text works on the state directly.
  return of(app)->transcribe_piece(wav, request);
}

}  // namespace engine
