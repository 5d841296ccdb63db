// Secret settings: a key the user pastes is kept in the keychain, reached only
// through two commands; the page learns whether one is stored, never its value,
// and nothing of it reaches "settings.json" or the output.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/sim/keychain_sim.h"
#include "shell/captured_stdout.h"
#include "shell/secret_settings.h"
#include "shell/shell_harness.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shelltest::ShellHarness;

constexpr const char* KEY = "ALPHAVANTAGE_API_KEY";
const std::string SERVICE(shell::secret_settings::KEYCHAIN_SERVICE);

TEST(SecretSettingsTest, StoreAndStatusTable) {
  struct Row {
    const char* name;
    std::optional<std::string> before;        // the item before the call
    json args;                                // for secret_setting_store
    bool ok;
    std::optional<std::string> after;         // the item afterwards
    // Last and defaulted, so a row leaves it out unless the keychain write itself has to fail.
    bool fail_set = false;
  };
  // One byte over the limit, the shortest value that must be refused. The row using it expects OLD
  // to survive, so the length has to be checked before the keychain is changed.
  const std::string long_value(shell::secret_settings::MAX_VALUE_BYTES + 1, 'k');
  const Row rows[] = {
      {"a new key is stored trimmed", std::nullopt, {{"key", KEY}, {"value", "  AV-123 \n"}}, true, "AV-123"},
      {"a new value replaces the old one", "OLD", {{"key", KEY}, {"value", "NEW"}}, true, "NEW"},
      {"an empty value removes the item", "OLD", {{"key", KEY}, {"value", "   "}}, true, std::nullopt},
      {"removing nothing succeeds", std::nullopt, {{"key", KEY}, {"value", ""}}, true, std::nullopt},
      {"a key that is no secret is refused", std::nullopt, {{"key", "language"}, {"value", "x"}}, false, std::nullopt},
      {"an overlong value is refused", "OLD", {{"key", KEY}, {"value", long_value}}, false, "OLD"},
      {"a keychain failure is reported and changes nothing", "OLD", {{"key", KEY}, {"value", "NEW"}}, false, "OLD",
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Made before the shell, so it also captures what the shell prints while starting, and
    // destroyed after it.
    shelltest::CapturedStdout out;
    ShellHarness shell({.run_setup = false});
    auto page = shell.page("main");
    ASSERT_TRUE(page);
    auto& kc = shell.sim().keychain();
    // Seeds the item directly in the simulated keychain, without the command under test. A row
    // with nullopt starts with no item.
    if (r.before) kc.put(SERVICE, KEY, *r.before);
    kc.set_failing(platform::sim::KeychainOp::Set, r.fail_set);

    auto reply = page->invoke("secret_setting_store", r.args, 5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["ok"].get<bool>(), r.ok) << reply->dump();
    kc.set_failing(platform::sim::KeychainOp::Set, false);
    // nullopt means that no item exists, which differs from an item holding an empty string. In
    // the first row "  AV-123 \n" must have become "AV-123".
    EXPECT_EQ(kc.stored(SERVICE, KEY), r.after);

    auto status = page->invoke("secret_setting_status", {{"key", KEY}}, 5s);
    ASSERT_TRUE(status && (*status)["ok"].get<bool>()) << status->dump();
    // Compares the whole data object, so a reply that carried the value in an extra field would
    // fail here.
    EXPECT_EQ((*status)["data"], json({{"stored", r.after.has_value()}}));

    // The value is nowhere but in the keychain.
    const auto settings_file = shell.data_dir() / "settings.json";
    if (std::filesystem::exists(settings_file)) {
      EXPECT_EQ(testkit::read_file(settings_file).find("AV-123"), std::string::npos);
    }
    // These are case-sensitive substring searches over the whole output of the row, so an
    // unrelated log line containing NEW or OLD in capitals would fail too.
    for (const auto& secret : {"AV-123", "NEW", "OLD"}) {
      EXPECT_EQ(out.text().find(secret), std::string::npos) << secret << " reached the output";
    }
  }
}

TEST(SecretSettingsTest, OnlyTheMainWindowMayCallThem) {
  ShellHarness shell({.run_setup = false});
  auto popover = shell.page("tray-popover");
  ASSERT_TRUE(popover);
  for (const char* command : {"secret_setting_store", "secret_setting_status"}) {
    SCOPED_TRACE(command);
    // The key and value would be accepted from the main window, so for the store command only the
    // calling window can be the reason for the refusal.
    auto reply = popover->invoke(command, {{"key", KEY}, {"value", "x"}}, 5s);
    ASSERT_TRUE(reply);
    EXPECT_FALSE((*reply)["ok"].get<bool>());
  }
  // An error reply alone would not show that the write was skipped, so the keychain is checked
  // too.
  EXPECT_FALSE(shell.sim().keychain().stored(SERVICE, KEY).has_value());
}

}  // namespace
