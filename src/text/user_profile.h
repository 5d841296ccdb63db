// The user's own details ("My Details", the settings key "userProfile"), as
// the Assistant, the realtime recognizer's key terms and the on-device
// prompts use them: only while they belong to the signed-in account.
//
//   auto names = text::user_profile::read_owned(read, signed_in_user);
//   body["myDetails"] = text::user_profile::to_json(names);
//
// The owner check: when "accountUserProfileOwnerUserId" is a string, the
// details count only when it equals the signed-in user id byte for byte;
// another id, or nobody signed in, gives empty fields. Without that key (or
// with another type) there is no check. So details stored under one account
// never travel with another's requests after a change of account.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "text/settings_source.h"

namespace text::user_profile {

struct UserStoredProfile {
  std::string first_name;  // "firstName"
  std::string last_name;   // "lastName"
  std::string phone;
  std::string email;
  std::string address;
  bool operator==(const UserStoredProfile&) const = default;
};

inline constexpr std::string_view PROFILE_KEY = "userProfile";
inline constexpr std::string_view PROFILE_OWNER_KEY = "accountUserProfileOwnerUserId";

// Trimmed string values; "fullName" split into first and last name when both
// are empty; every problem gives empty fields. No owner check.
UserStoredProfile read(const std::optional<nlohmann::json>& stored);
// The stored details with the owner check above.
UserStoredProfile read_owned(const text::SettingsReader& read, std::optional<std::string_view> signed_in);
// All five keys, always.
nlohmann::json to_json(const UserStoredProfile& profile);

}  // namespace text::user_profile
