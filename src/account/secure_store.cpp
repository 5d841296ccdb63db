#include "account/secure_store.h"

#include "account/codes.h"
#include "common/utf8.h"
#include "platform/keychain.h"

namespace account {
namespace {

common::Error unavailable() { return common::Error::code_only(codes::SECURE_STORAGE_UNAVAILABLE); }

class OsStore final : public SecureStore {
 public:
  common::Result<std::optional<std::string>> read() override {
    auto item = platform::keychain().find_generic_password(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
    if (!item) return unavailable();
    if (*item && !common::is_valid_utf8(**item)) return unavailable();
    return std::move(*item);
  }

  common::Status write(const std::string& credential) override {
    if (!platform::keychain().set_generic_password(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, credential)) {
      return unavailable();
    }
    return common::ok_status();
  }

  common::Status clear() override {
    if (!platform::keychain().delete_generic_password(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT)) return unavailable();
    return common::ok_status();
  }
};

}  // namespace

std::shared_ptr<SecureStore> os_store() { return std::make_shared<OsStore>(); }

}  // namespace account
