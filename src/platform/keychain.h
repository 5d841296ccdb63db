// The user's keychain: generic-password items, each named by a service and an
// account, holding a few bytes the program must keep secret across restarts
// (the sign-in credential).
//
//   auto& kc = app.desktop().keychain();
//   auto item = kc.find_generic_password("com.example.service", "account");  // nothing when absent
//   if (!item) return item.error();                                           // "keychain_unavailable"
//   kc.set_generic_password("com.example.service", "account", bytes);        // adds, or replaces the data
//   kc.delete_generic_password("com.example.service", "account");            // absent counts as success
//
// Calls block (a desktop secret service answers over D-Bus and may ask the user
// to unlock it): make them on the blocking pool, never on the main thread. Any
// thread; calls may overlap. Every failure is Error{"keychain_unavailable",
// reason}; the reason never carries item data. Nothing of an item's data is
// ever logged or recorded.
//
// A person's run uses the desktop's Secret Service when one answers, else a
// file in the data folder only the user may read (platform/desktop_keychain.h);
// tests use the simulated one (platform/sim/keychain_sim.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform {

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The item's data; nothing when no such item exists.
  virtual common::Result<std::optional<std::string>> find_generic_password(std::string_view service,
                                                                           std::string_view account) = 0;
  // Replaces the data of the item, adding the item when it does not exist.
  virtual common::Status set_generic_password(std::string_view service, std::string_view account,
                                              std::string_view data) = 0;
  // Removes the item; succeeds when there is none.
  virtual common::Status delete_generic_password(std::string_view service, std::string_view account) = 0;

  // "memory", "file" or "secret-service", for diagnostics.
  virtual std::string_view backend() const = 0;
};

}  // namespace platform
