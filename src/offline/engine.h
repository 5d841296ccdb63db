// The on-device engine's life, as the rest of the program sees it: one
// EngineState per App (start-up registers it with Builder::manage).
//
//   auto engine = app.state<offline::EngineState>();
//   engine->account_changed(user_id);   // the area's account hook (sign-in, preparation, sign-out)
//   engine->shutdown();                 // the exit request and the exit
//
// Who the engine works for is the signed-in user it was last told about.
// Models, settings and meetings it touches belong to that user, so a change of
// user stops everything it was doing first.
//
// The work itself is done by an engine::Engine (engine/engine.h), which the
// state holds: by default one that is neither requested nor ready (the
// dictation road then stays in the cloud); tests install a scripted one
// (tests/support/fake_on_device_engine.h).
//
//   engine->set_engine(std::make_shared<MyEngine>());
//   if (engine->engine()->ready()) ...
//
// Any thread; synchronous; never waits on the account area's locks (callers
// may hold them).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace engine {
class Engine;
}

namespace offline {

class EngineState {
 public:
  // Stops all on-device work at once: late work drops its effects, the local
  // servers stop, the phase becomes "off". Never fails; fine to call when
  // nothing runs (the exit path calls it twice).
  void shutdown();
  // How many times shutdown ran (the exit sequence's tests read it).
  unsigned shutdown_count() const { return shutdowns_.load(); }

  // Does nothing when `user_id` is the recorded owner (both none included);
  // otherwise stops the engine at once (shutdown) and records the new owner.
  void account_changed(const std::optional<std::string>& user_id);
  // The recorded owner (nothing: nobody signed in, or never told).
  std::optional<std::string> owner() const;

  // The engine the on-device calls go to; never null (absent_engine at first).
  std::shared_ptr<engine::Engine> engine() const;
  void set_engine(std::shared_ptr<engine::Engine> engine);

  // The id of the dictation session being recorded on the engine (0: none):
  // written by the press, read by the release and the cancel.
  std::atomic<uint64_t> session{0};

 private:
  mutable std::mutex engine_mu_;
  std::shared_ptr<engine::Engine> engine_;  // guarded by engine_mu_; nothing: absent_engine
  mutable std::mutex owner_mu_;
  std::optional<std::string> owner_;  // guarded by owner_mu_
  std::atomic<unsigned> shutdowns_{0};
};

}  // namespace offline
