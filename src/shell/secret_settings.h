// Settings that are secrets (a third-party API key the user pastes into
// Developer) live in the user's keychain, never in "settings.json": the page
// stores one when the user commits the field and can only learn whether one is
// stored, never read it back. Nothing of a value is logged or announced.
//
//   secret_setting_store {key:"ALPHAVANTAGE_API_KEY", value:"..."}   // "" removes it
//   secret_setting_status {key:"ALPHAVANTAGE_API_KEY"}               // {stored: true}
//   auto key = shell::secret_settings::read(app, "ALPHAVANTAGE_API_KEY");  // blocking; for core readers
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ipc/dispatcher.h"

namespace host {
class App;
}

namespace shell::secret_settings {

// The keychain service the items are filed under; the account is the key.
inline constexpr std::string_view KEYCHAIN_SERVICE = "com.tenwick.sorvane.settings";
// A pasted key is short; anything longer is a mistake (or not a key).
inline constexpr size_t MAX_VALUE_BYTES = 4096;

// The setting keys that are kept as secrets.
bool is_secret_key(std::string_view key);

// Blocks on the keychain: call from the blocking pool. Nothing when no value is
// stored; the error's reason never carries item data.
common::Result<std::optional<std::string>> read(host::App& app, std::string_view key);

namespace commands {
void secret_setting_store(ipc::Call call, ipc::Reply reply);
void secret_setting_status(ipc::Call call, ipc::Reply reply);
}  // namespace commands

}  // namespace shell::secret_settings
