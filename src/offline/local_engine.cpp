/*
 * Passes the features' calls on to the state's text and speech functions while holding mu_ shared,
 * so calls run side by side but none outlasts detach. Streaming and file transcriptions take the
 * lock only for their setup and for each recognition, not for the whole recording. A null state_
 * becomes false, the unchanged text or a not-ready error, depending on what the call returns. A
 * std::shared_mutex must not be locked twice by one thread, so nothing run under the lock may call
 * back into this engine on the same thread.
 */
#include "offline/local_engine.h"

#include "engine/audio.h"
#include "offline/codes.h"
#include "offline/engine.h"
#include "offline/local_session.h"
#include "offline/local_text.h"
#include "offline/speech.h"

namespace offline {
namespace {

common::Error not_ready() { return engine_not_ready(); }

// Audio a file transcription hands over at a time.
constexpr size_t FILE_CHUNK_SECONDS = 1;

}  // namespace

common::Error engine_not_ready() {
  return common::Error(codes::OFFLINE_NOT_READY, std::string(engine::NOT_READY_TEXT));
}

// The exclusive lock is granted only after each call holding mu_ shared has returned, so no call
// still uses the state pointer afterwards.
void LocalEngine::detach() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  state_ = nullptr;
}

bool LocalEngine::requested() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return state_ != nullptr && state_->is_requested();
}

bool LocalEngine::ready() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return state_ != nullptr && state_->is_ready();
}

std::unique_ptr<engine::Transcription> LocalEngine::transcribe(engine::TranscriptionRequest request) {
  return local_transcription(shared_from_this(), std::move(request));
}

// Feeds the file through the same push and finish as live audio, with the file's own rate and
// channels replacing the caller's format. At 48000 Hz stereo a step is 96000 samples, so 240000
// samples go in as 96000, 96000 and 48000.
common::Result<std::string> LocalEngine::transcribe_file(const std::filesystem::path& wav,
                                                         engine::TranscriptionRequest request) {
  auto audio = engine::read_wav_file(wav);
  if (!audio) return audio.error();
  if (!audio->pcm16) return common::Error(codes::UNSUPPORTED_AUDIO, "The recording must hold 16-bit PCM audio.");
  request.format = {audio->sample_rate, audio->channels};
  auto transcription = local_transcription(shared_from_this(), std::move(request), audio->samples.size());
  const size_t step = static_cast<size_t>(audio->sample_rate) * audio->channels * FILE_CHUNK_SECONDS;
  for (size_t at = 0; at < audio->samples.size(); at += step) {
    const size_t end = std::min(audio->samples.size(), at + step);
    // A refused push is not an error by itself: finish gives the text of what was kept, or the
    // reason.
    if (!transcription->push(std::vector<int16_t>(audio->samples.begin() + static_cast<ptrdiff_t>(at),
                                                  audio->samples.begin() + static_cast<ptrdiff_t>(end)))) {
      break;
    }
  }
  return transcription->finish();
}

common::Result<std::string> LocalEngine::transcribe_piece(std::string_view wav, const engine::PieceRequest& request) {
  return with_state(
      [&](EngineState& state) -> common::Result<std::string> {
        // The bytes go to recognition as they came, without passes or segments; call.limit keeps
        // its default.
        RecognitionRules rules;
        rules.call.abandoned = request.aborted;
        rules.aborted = request.aborted;
        rules.dictation = false;
        return offline::transcribe(state, wav, request.speech_context, rules);
      },
      common::Result<std::string>(not_ready()));
}

// There is no error to return here, so a detached engine hands the words back unchanged.
std::string LocalEngine::cleanup(const std::string& text, uint64_t session_id) {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (state_ == nullptr) return text;
  return cleanup_text(*state_, text, session_id);
}

common::Result<std::string> LocalEngine::translate(const std::string& text, std::string_view target_language) {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (state_ == nullptr) return not_ready();
  return translate_text(*state_, text, target_language);
}

common::Result<engine::AssistantReply> LocalEngine::command(std::string_view selection, std::string_view instruction,
                                                            std::string_view) {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (state_ == nullptr) return not_ready();
  auto edited = command_text(*state_, selection, instruction);
  if (!edited) return edited.error();
  // The target application shapes the paste when the dictation pastes it.
  return engine::AssistantReply{engine::AssistantReply::Kind::Paste, std::move(*edited)};
}

}  // namespace offline
