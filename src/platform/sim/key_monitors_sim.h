// Simulated key-down monitors: tests press keys in another application or in
// one of the program's windows.
//
//   auto& keys = desktop.sim()->key_monitors();
//   keys.key_down(platform::KEY_ESCAPE, /*own_app=*/false);   // global monitors see it; it reaches the other app
//   bool reached = keys.key_down(platform::KEY_ESCAPE, true); // false when a local monitor swallowed it
//
// Records {"call": "add_global" | "add_local" | "remove", "id"}. The dump
// shows {"global", "local"} (monitor counts). Controls (POST /__test/platform):
//   {"facility": "key_monitors", "action": "key_down", "keyCode": 53, "ownApp": false}
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/key_monitors.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimKeyMonitors : public KeyMonitors, public SimFacility {
 public:
  // A key goes down in another application (`own_app` false: every global
  // monitor sees it, and it always reaches that application) or in one of
  // the program's windows (local monitors see it in the order they were
  // added, until one swallows it). Handlers run on the calling thread.
  // Answers whether the key reached the window or application it was meant for.
  virtual bool key_down(uint16_t key_code, bool own_app) = 0;
  virtual size_t global_monitors() const = 0;
  virtual size_t local_monitors() const = 0;
};

std::shared_ptr<SimKeyMonitors> make_key_monitors(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
