#include "account/sign_out.h"

#include <filesystem>
#include <mutex>

#include "account/account_gate.h"
#include "account/native_auth.h"
#include "host/runtime.h"
#include "offline/owner.h"
#include "platform/paths.h"
#include "history/recent.h"

namespace account::native_auth {

common::Status logout(host::App* app, const std::shared_ptr<NativeAuthState>& state, const StatusSink& sink,
                      const ServiceSettings& service) {
  NativeAuthState& auth = *state;
  {
    std::lock_guard<std::mutex> control(auth.control_lock);
    auth.auth_generation.fetch_add(1);
    if (auth.control.attempt) {
      auth.control.attempt->cancel.cancel();
      auth.control.attempt.reset();
    }
    auth.control.session.reset();
    auth.control.capability.reset();
    auth.control.device_id.reset();
    // The next sign-in makes a new device id. A file that is already gone, or
    // no folder at all, changes nothing about the sign-out.
    if (auto dir = platform::app_data_dir()) {
      std::error_code ec;
      std::filesystem::remove(*dir / DEVICE_ID_FILE, ec);
    }
    offline::account_changed(app, std::nullopt);
    account_gate::clear();
    history::recent::clear();
    if (sink) sink({std::nullopt, "signedOut", std::nullopt, std::nullopt});
  }

  std::optional<std::string> credential;
  {
    std::lock_guard<std::mutex> storage(auth.storage_lock);
    // A failed read only means there is nothing to revoke.
    if (auto stored = auth.storage_read(); stored && *stored) credential = std::move(**stored);
    if (auto cleared = auth.storage_clear(); !cleared) return cleared;
  }
  if (credential) {
    host::runtime::spawn_blocking([service, credential = std::move(*credential)] {
      auto client = http(service);
      if (client) revoke(*client, credential);
    });
  }
  return common::ok_status();
}

}  // namespace account::native_auth
