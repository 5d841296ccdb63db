/*
 * Turns the stored details into trimmed strings and such a profile into JSON. read_owned() looks
 * at the owner key first and reads the details through read() only if they may be used.
 */
#include "text/user_profile.h"

#include "text/unicode.h"

namespace text::user_profile {
namespace {

using nlohmann::json;

// The trimmed string member `key` of an object; empty when missing or not a string.
std::string trimmed_member(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  // Copied because the trimmed view points into the JSON value.
  return std::string(unicode::trim(it->get_ref<const std::string&>()));
}

}  // namespace

UserStoredProfile read(const std::optional<json>& stored) {
  UserStoredProfile profile;
  if (!stored || !stored->is_object()) return profile;
  profile.first_name = trimmed_member(*stored, "firstName");
  profile.last_name = trimmed_member(*stored, "lastName");
  // A single stored name is enough to ignore "fullName".
  if (profile.first_name.empty() && profile.last_name.empty()) {
    const std::string words = unicode::join_words(trimmed_member(*stored, "fullName"));
    // "Ann  Mary Lee" is joined to "Ann Mary Lee" and gives "Ann" and "Mary Lee". Without a space
    // substr() takes everything, so a single word becomes the first name and the last name stays
    // empty.
    const size_t space = words.find(' ');
    profile.first_name = words.substr(0, space);
    if (space != std::string::npos) profile.last_name = words.substr(space + 1);
  }
  profile.phone = trimmed_member(*stored, "phone");
  profile.email = trimmed_member(*stored, "email");
  profile.address = trimmed_member(*stored, "address");
  return profile;
}

UserStoredProfile read_owned(const text::SettingsReader& read_setting, std::optional<std::string_view> signed_in) {
  if (auto owner = read_setting(PROFILE_OWNER_KEY); owner && owner->is_string()) {
    if (!signed_in || owner->get_ref<const std::string&>() != *signed_in) return {};
  }
  return read(read_setting(PROFILE_KEY));
}

json to_json(const UserStoredProfile& p) {
  return {{"firstName", p.first_name}, {"lastName", p.last_name}, {"phone", p.phone}, {"email", p.email},
          {"address", p.address}};
}

}  // namespace text::user_profile
