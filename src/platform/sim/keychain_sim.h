// Simulated keychain: items in memory, for tests and for runs where the desktop
// has no secret service (the items then last until the program quits).
//
//   auto& kc = desktop.sim()->keychain();
//   kc.put("com.example.service", "account", "seeded data");   // no call recorded
//   kc.set_failing(platform::sim::KeychainOp::Find, true);       // finds answer "keychain_unavailable"
//   auto data = kc.stored("com.example.service", "account");    // what a test may inspect
//
// Records each call as {"call": "find" | "set" | "delete", "service", "account"}
// and never the data. The test-control dump shows each item's service, account
// and length only. Controls (POST /__test/platform):
//   {"facility": "keychain", "fail": ["find", "set", "delete"]}   the listed operations fail, the others work
//   {"facility": "keychain", "put": {"service": s, "account": a, "data": d}}
//   {"facility": "keychain", "remove": {"service": s, "account": a}}
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.h"
#include "platform/sim/sim.h"

namespace platform::sim {

enum class KeychainOp { Find, Set, Delete };

class SimKeychain : public Keychain, public SimFacility {
 public:
  // While on, calls of that operation fail with "keychain_unavailable" and change nothing.
  virtual void set_failing(KeychainOp op, bool failing) = 0;
  // What an item holds, without recording a call.
  virtual std::optional<std::string> stored(std::string_view service, std::string_view account) const = 0;
  // Adds or replaces an item, without recording a call.
  virtual void put(std::string_view service, std::string_view account, std::string_view data) = 0;
  virtual size_t item_count() const = 0;
};

// An empty keychain, recording into `log`.
std::shared_ptr<SimKeychain> make_keychain(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
