#include "offline/owner.h"

#include <mutex>

#include "offline/engine.h"

namespace offline {
namespace {

// The engine's recorded owner. Written by account_changed, read by anyone.
std::mutex OWNER_MU;
std::optional<std::string>& recorded() {
  static auto* owner = new std::optional<std::string>();
  return *owner;
}

}  // namespace

void account_changed(host::App* app, const std::optional<std::string>& user_id) {
  (void)app;  // the engine's status event comes with the engine itself
  {
    std::lock_guard<std::mutex> lock(OWNER_MU);
    if (recorded() == user_id) return;
    recorded() = user_id;
  }
  // Work started for the previous user must not finish for the new one.
  shutdown();
}

std::optional<std::string> owner() {
  std::lock_guard<std::mutex> lock(OWNER_MU);
  return recorded();
}

void reset_owner_for_tests() {
  std::lock_guard<std::mutex> lock(OWNER_MU);
  recorded().reset();
}

}  // namespace offline
