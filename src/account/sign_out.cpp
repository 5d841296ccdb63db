#include "account/sign_out.h"

#include <filesystem>
#include <mutex>

#include "account/native_auth.h"
#include "host/runtime.h"
#include "platform/paths.h"

namespace account::native_auth {

common::Status logout(const std::shared_ptr<NativeAuthState>& state, const StatusSink& sink,
                      const ServiceSettings& service) {
  NativeAuthState& auth = *state;
  std::optional<std::string> credential;
  common::Status cleared = common::ok_status();
  {
    // Held from before the generation moves until the credential is gone: a
    // session query that starts in between waits here and then finds nothing
    // stored, instead of confirming the old session again.
    std::lock_guard<std::mutex> storage(auth.storage_lock);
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
      auth.gateway->clear();
      auth.queue_account_change(ipc::AccountChange{std::nullopt});
      if (sink) sink({std::nullopt, "signedOut", std::nullopt, std::nullopt});
    }
    // A failed read only means there is nothing to revoke.
    if (auto stored = auth.storage_read(); stored && *stored) credential = std::move(**stored);
    cleared = auth.storage_clear();
  }
  // The engine and the history hear of it with no account lock held.
  auth.deliver_account_changes();
  if (!cleared) return cleared;
  if (credential) {
    host::runtime::spawn_blocking([service, credential = std::move(*credential)] {
      auto client = http(service);
      if (client) revoke(*client, credential);
    });
  }
  return common::ok_status();
}

}  // namespace account::native_auth
