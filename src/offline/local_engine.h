// The engine of an EngineState: what the features call (engine/engine.h)
// answered from the state's record. Whether it is requested and ready comes
// from the state; recognition runs on the state's speech worker or in the
// process (offline/local_session.h, offline/speech.h); cleanup, translation
// and the Assistant run on the state's text worker (offline/local_text.h).
//
// The state makes one and detaches it when it ends; a detached engine (held
// by a caller past the state's end) is neither requested nor ready and
// answers as an absent engine does. A call in progress keeps the state from
// ending until it returns (the state drops its workers first, so that such a
// call ends at once). Thread-safe; calls run side by side.
#pragma once

#include <memory>
#include <shared_mutex>

#include "common/result.h"
#include "engine/engine.h"

namespace offline {

class EngineState;

class LocalEngine : public engine::Engine, public std::enable_shared_from_this<LocalEngine> {
 public:
  explicit LocalEngine(EngineState* state) : state_(state) {}
  void detach();

  bool requested() const override;
  bool ready() const override;
  std::unique_ptr<engine::Transcription> transcribe(engine::TranscriptionRequest request) override;
  common::Result<std::string> transcribe_file(const std::filesystem::path& wav,
                                              engine::TranscriptionRequest request) override;
  common::Result<std::string> transcribe_piece(std::string_view wav, const engine::PieceRequest& request) override;
  std::string cleanup(const std::string& text, uint64_t session_id) override;
  common::Result<std::string> translate(const std::string& text, std::string_view target_language) override;
  common::Result<engine::AssistantReply> command(std::string_view selection, std::string_view instruction,
                                                 std::string_view target_app) override;

  // fn(EngineState&) while the state lives, else `detached` (the engine's
  // not-ready error for results).
  template <typename F>
  auto with_state(F&& fn, decltype(fn(std::declval<EngineState&>())) detached) const
      -> decltype(fn(std::declval<EngineState&>())) {
    std::shared_lock<std::shared_mutex> lock(mu_);
    if (state_ == nullptr) return detached;
    return fn(*state_);
  }

 private:
  mutable std::shared_mutex mu_;  // shared by every call, exclusive for detach
  EngineState* state_;            // guarded by mu_; nullptr once detached
};

// The error of a detached engine.
common::Error engine_not_ready();

}  // namespace offline
