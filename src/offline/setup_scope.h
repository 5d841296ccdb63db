// One setup's hold on the engine: the generation it captured when it
// started, the status changes it makes (each dropped once a stop or shutdown
// moved the generation on) and the event that follows each applied change.
//
//   offline::SetupScope scope(engine, engine.generation(), [&] { offline::notify(app); });
//   scope.update(offline::change::phase(offline::Phase::Downloading));
//   if (auto st = scope.check(); !st) return st;                  // "Cancelled" once superseded
//
// Cheap to copy; the engine outlives every scope made of it. Any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "common/result.h"
#include "offline/engine.h"

namespace offline {

class SetupScope {
 public:
  SetupScope(EngineState& engine, uint64_t generation, std::function<void()> notify = {})
      : engine_(&engine), generation_(generation), notify_(std::move(notify)) {}

  EngineState& engine() const { return *engine_; }
  uint64_t generation() const { return generation_; }
  // Whether a stop or shutdown came after the capture.
  bool superseded() const { return engine_->generation() != generation_; }
  // CANCELLED once superseded.
  common::Status check() const { return engine_->check_generation(generation_); }
  // One guarded status change; the notification follows only when it applied.
  void update(const StatusChange& change) const {
    if (engine_->update(generation_, change) && notify_) notify_();
  }

 private:
  EngineState* engine_;
  uint64_t generation_;
  std::function<void()> notify_;
};

}  // namespace offline
