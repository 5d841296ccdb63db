/*
 * Adapts the platform keychain to the SecureStore interface: each call goes straight to the one
 * generic-password item, and whatever makes it fail comes back as the same unavailable code.
 */
#include "account/secure_store.h"

#include "account/codes.h"
#include "common/utf8.h"
#include "platform/keychain.h"

namespace account {
namespace {

common::Error unavailable() { return common::Error::code_only(codes::SECURE_STORAGE_UNAVAILABLE); }

class KeychainStore final : public SecureStore {
 public:
  explicit KeychainStore(std::shared_ptr<platform::Keychain> keychain) : keychain_(std::move(keychain)) {}

  common::Result<std::optional<std::string>> read() override {
    auto item = keychain_->find_generic_password(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
    if (!item) return unavailable();
    // The outer layer of `item` is a failed lookup, handled above; the inner one is empty when
    // nothing is stored. That case skips the text check, so signed out stays distinct from a
    // failure.
    if (*item && !common::is_valid_utf8(**item)) return unavailable();
    return std::move(*item);
  }

  common::Status write(const std::string& credential) override {
    if (!keychain_->set_generic_password(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, credential)) {
      return unavailable();
    }
    return common::ok_status();
  }

  common::Status clear() override {
    if (!keychain_->delete_generic_password(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT)) return unavailable();
    return common::ok_status();
  }

 private:
  const std::shared_ptr<platform::Keychain> keychain_;
};

}  // namespace

std::shared_ptr<SecureStore> keychain_store(std::shared_ptr<platform::Keychain> keychain) {
  return std::make_shared<KeychainStore>(std::move(keychain));
}

}  // namespace account
