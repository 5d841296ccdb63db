#include "offline/engine.h"

#include "engine/engine.h"

namespace offline {

void EngineState::shutdown() { shutdowns_.fetch_add(1); }

void EngineState::account_changed(const std::optional<std::string>& user_id) {
  {
    std::lock_guard<std::mutex> lock(owner_mu_);
    if (owner_ == user_id) return;
    owner_ = user_id;
  }
  // Work started for the previous user must not finish for the new one.
  shutdown();
}

std::optional<std::string> EngineState::owner() const {
  std::lock_guard<std::mutex> lock(owner_mu_);
  return owner_;
}

std::shared_ptr<engine::Engine> EngineState::engine() const {
  std::lock_guard<std::mutex> lock(engine_mu_);
  return engine_ ? engine_ : engine::absent_engine();
}

void EngineState::set_engine(std::shared_ptr<engine::Engine> engine) {
  std::lock_guard<std::mutex> lock(engine_mu_);
  engine_ = std::move(engine);
}

}  // namespace offline
