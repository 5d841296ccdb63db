// The user's own details: read trimmed, and only for the account that owns them.
#include "text/user_profile.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

namespace up = text::user_profile;
using nlohmann::json;

// Compares the whole struct for each stored value, so a field that should stay empty is checked as
// well. The expected values stand in the order first name, last name, phone, email, address. A
// full name is split at its first run of white space: "  Ana   Maria \t Silva  " gives "Ana" and
// "Maria Silva". It counts only when both separate names are blank, so a stored last name "Silva"
// leaves the first name empty.
TEST(UserProfileTest, StoredDetailsReadTrimmedWithTheFullNameAsFallback) {
  struct Row {
    const char* name;
    std::optional<json> stored;
    up::UserStoredProfile expected;
  };
  const std::vector<Row> rows = {
      {"all fields, trimmed",
       json{{"firstName", " Ana "},
            {"lastName", "Silva"},
            {"phone", " 1 "},
            {"email", "a@x.pt"},
            {"address", " Rua 1 "}},
       {"Ana", "Silva", "1", "a@x.pt", "Rua 1"}},
      {"full name only, runs of spaces",
       json{{"fullName", "  Ana   Maria \t Silva  "}},
       {"Ana", "Maria Silva", "", "", ""}},
      {"blank first name, one-word full name", json{{"firstName", " "}, {"fullName", "Ana"}}, {"Ana", "", "", "", ""}},
      {"last name wins over full name",
       json{{"lastName", "Silva"}, {"fullName", "Ana Maria"}},
       {"", "Silva", "", "", ""}},
      {"a number is not read", json{{"phone", 123}}, {}},
      {"stored as a string", json("Ana"), {}},
      {"stored as an array", json::array({"Ana"}), {}},
      {"missing", std::nullopt, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(up::read(row.stored), row.expected);
  }
  // An empty profile still writes its keys, with empty strings. The JSON type sorts object keys,
  // which fixes the order in this text.
  EXPECT_EQ(up::to_json(up::UserStoredProfile{}).dump(),
            R"({"address":"","email":"","firstName":"","lastName":"","phone":""})");
}

// Details stored under one account never reach another account's requests.
TEST(UserProfileTest, DetailsCountOnlyForTheAccountThatOwnsThem) {
  struct Row {
    const char* name;
    json owner;  // null: no owner key
    std::optional<std::string> signed_in;
    bool read;
  };
  const std::vector<Row> rows = {
      {"no owner recorded", nullptr, "u-1", true},
      {"no owner recorded, nobody signed in", nullptr, std::nullopt, true},
      {"owned by the signed-in user", "u-1", "u-1", true},
      {"owned by another user", "u-2", "u-1", false},
      {"owned, nobody signed in", "u-1", std::nullopt, false},
      {"an owner that is not a string", 7, "u-1", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, json> settings = {{"userProfile", {{"firstName", "Ana"}, {"address", "Rua 1"}}}};
    // A null owner leaves the key out of the settings, which tests a missing owner and not a
    // stored null. The owner 7 is stored, yet the details are read as if no owner were recorded.
    if (!row.owner.is_null()) settings["accountUserProfileOwnerUserId"] = row.owner;
    // The map has std::string keys and no transparent comparison, so the view is copied into a
    // string for the lookup.
    text::SettingsReader read = [&](std::string_view key) -> std::optional<json> {
      auto it = settings.find(std::string(key));
      if (it == settings.end()) return std::nullopt;
      return it->second;
    };
    const auto user = row.signed_in ? std::optional<std::string_view>(*row.signed_in) : std::nullopt;
    const up::UserStoredProfile expected =
        row.read ? up::UserStoredProfile{"Ana", "", "", "", "Rua 1"} : up::UserStoredProfile{};
    EXPECT_EQ(up::read_owned(read, user), expected);
  }
}

}  // namespace
