/*
 * Checks a setting key against a fixed list, then stores, removes or looks up its value in the
 * keychain. Both commands refuse an unknown key at once and otherwise do the keychain work on the
 * blocking pool, so their reply is sent from there. The status command goes through `read` and
 * hands on only whether a value exists.
 */
#include "shell/secret_settings.h"

#include <array>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "host/app.h"
#include "host/runtime.h"
#include "platform/keychain.h"
#include "shell/codes.h"

namespace shell::secret_settings {
namespace {

constexpr std::array<std::string_view, 1> SECRET_KEYS = {"ALPHAVANTAGE_API_KEY"};

common::Error unknown_key(std::string_view key) {
  return common::Error(codes::INVALID_ARGUMENT, "setting " + std::string(key) + " is not kept in the keychain");
}

// Surrounding blanks come from pasting; a key never holds them.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of blanks alone becomes the empty string, which the store command takes as a removal.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

bool is_secret_key(std::string_view key) {
  for (auto known : SECRET_KEYS) {
    if (key == known) return true;
  }
  return false;
}

common::Result<std::optional<std::string>> read(host::App& app, std::string_view key) {
  // Checked here as well, because core readers call this without passing through a command.
  if (!is_secret_key(key)) return unknown_key(key);
  return app.desktop().keychain().find_generic_password(KEYCHAIN_SERVICE, key);
}

namespace commands {

void secret_setting_store(ipc::Call call, ipc::Reply reply) {
  const std::string key = call.text("key");
  if (!is_secret_key(key)) return reply(unknown_key(key));
  std::string value = trimmed(call.text("value"));
  // Measured in bytes and after trimming: 4096 bytes pass, 4097 are refused before the keychain is
  // touched.
  if (value.size() > MAX_VALUE_BYTES) {
    return reply(common::Error(codes::INVALID_ARGUMENT, "the value of " + key + " is too long"));
  }
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply), key, value = std::move(value)] {
    auto& keychain = call.app().desktop().keychain();
    // The lambda is not mutable, so `value` stays unchanged and the log line below can test it
    // again.
    const common::Status done = value.empty() ? keychain.delete_generic_password(KEYCHAIN_SERVICE, key)
                                              : keychain.set_generic_password(KEYCHAIN_SERVICE, key, value);
    if (!done) {
      common::log_out("Settings", key + " could not be stored in the keychain: " + done.error().message);
      return reply(done.error());
    }
    // The key's name only: the value never reaches a log.
    common::log_out("Settings", key + (value.empty() ? " removed from the keychain" : " stored in the keychain"));
    reply(nlohmann::json(nullptr));
  });
}

void secret_setting_status(ipc::Call call, ipc::Reply reply) {
  const std::string key = call.text("key");
  if (!is_secret_key(key)) return reply(unknown_key(key));
  host::runtime::spawn_blocking([call = std::move(call), reply = std::move(reply), key] {
    auto found = read(call.app(), key);
    if (!found) return reply(found.take_error());
    // An item that exists but holds an empty text counts as not stored.
    reply(nlohmann::json{{"stored", found->has_value() && !(*found)->empty()}});
  });
}

}  // namespace commands
}  // namespace shell::secret_settings
