#include "offline/local_engine.h"

#include "offline/engine.h"
#include "offline/local_text.h"

namespace offline {
namespace {

// What the local engine answers for work it does not do yet.
common::Error not_ready() { return common::Error("offline_not_ready", std::string(engine::NOT_READY_TEXT)); }

}  // namespace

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
  return engine::buffered_transcription(std::move(request), [](const auto&, const auto&) { return not_ready(); }, 1);
}

common::Result<std::string> LocalEngine::transcribe_file(const std::filesystem::path&, engine::TranscriptionRequest) {
  return not_ready();
}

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
