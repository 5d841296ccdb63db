#include "offline/local_engine.h"

#include "offline/engine.h"

namespace offline {
namespace {

// What the local engine answers for work it does not do yet.
common::Error not_ready() { return common::Error("offline_not_ready", std::string(engine::NOT_READY_TEXT)); }

}  // namespace

void LocalEngine::detach() {
  std::lock_guard<std::mutex> lock(mu_);
  state_ = nullptr;
}

bool LocalEngine::requested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_ != nullptr && state_->is_requested();
}

bool LocalEngine::ready() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_ != nullptr && state_->is_ready();
}

std::unique_ptr<engine::Transcription> LocalEngine::transcribe(engine::TranscriptionRequest request) {
  return engine::buffered_transcription(std::move(request), [](const auto&, const auto&) { return not_ready(); }, 1);
}

common::Result<std::string> LocalEngine::transcribe_file(const std::filesystem::path&, engine::TranscriptionRequest) {
  return not_ready();
}

std::string LocalEngine::cleanup(const std::string& text, uint64_t) { return text; }

common::Result<std::string> LocalEngine::translate(const std::string&, std::string_view) { return not_ready(); }

common::Result<engine::AssistantReply> LocalEngine::command(std::string_view, std::string_view, std::string_view) {
  return not_ready();
}

}  // namespace offline
