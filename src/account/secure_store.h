// Where the sign-in credential is kept between runs.
//
//   auto store = account::keychain_store(app.desktop().keychain_handle());
//   auto credential = store->read();        // nothing when signed out
//   if (!credential) return credential.error();   // "secure_storage_unavailable"
//
// The credential is never written to a plain file, never logged and never sent
// to a page. Calls block on the keychain: make them through
// NativeAuthState::storage_*, which runs them on the blocking pool.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform {
class Keychain;
}

namespace account {

// The credential store. Every failure is "secure_storage_unavailable" (message = code).
class SecureStore {
 public:
  virtual ~SecureStore() = default;
  virtual common::Result<std::optional<std::string>> read() = 0;
  virtual common::Status write(const std::string& credential) = 0;
  // Succeeds when nothing is stored.
  virtual common::Status clear() = 0;
};

// The keychain item that holds the credential.
inline constexpr std::string_view KEYCHAIN_SERVICE = "com.sorvaneline.native-auth.v1";
inline constexpr std::string_view KEYCHAIN_ACCOUNT = "account";

// The store on `keychain` (the Desktop's), one generic-password item named
// above, its data the credential as UTF-8 text. Holds nothing itself: every
// call opens the item anew. Item data that is not UTF-8 reads as
// "secure_storage_unavailable".
std::shared_ptr<SecureStore> keychain_store(std::shared_ptr<platform::Keychain> keychain);

}  // namespace account
