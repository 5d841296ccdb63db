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
// Any thread; synchronous; never waits on the account area's locks (callers
// may hold them).
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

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

 private:
  mutable std::mutex owner_mu_;
  std::optional<std::string> owner_;  // guarded by owner_mu_
  std::atomic<unsigned> shutdowns_{0};
};

}  // namespace offline
