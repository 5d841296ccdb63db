#include "account/commands.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/captured_stderr.h"

namespace {

TEST(ClientLogTest, WritesOneLineWithPageTextReducedToSafeWords) {
  struct Row {
    const char* name;
    std::string stage;
    std::string code;
    uint64_t ms;
    std::string want;  // the line after "[ts] "
  };
  const Row rows[] = {
      {"plain words", "restore", "ok", 12, "[auth-gate] stage=restore code=ok ms=12"},
      {"digits and underscores", "step_2", "native_auth_unavailable", 0,
       "[auth-gate] stage=step_2 code=native_auth_unavailable ms=0"},
      {"a space in the code", "restore", "not ok", 5, "[auth-gate] stage=restore code=other ms=5"},
      {"an empty stage", "", "ok", 5, "[auth-gate] stage=other code=ok ms=5"},
      {"48 letters kept", std::string(48, 's'), "ok", 1, "[auth-gate] stage=" + std::string(48, 's') + " code=ok ms=1"},
      {"49 letters", "restore", std::string(49, 'c'), 1, "[auth-gate] stage=restore code=other ms=1"},
      {"a forged second line", "restore\n[native-auth] operation=session", "ok", 1,
       "[auth-gate] stage=other code=ok ms=1"},
      {"a hyphen", "sign-in", "ok", 1, "[auth-gate] stage=other code=ok ms=1"},
      {"non-ASCII letters", "\xC3\xA9tape", "ok", 1, "[auth-gate] stage=other code=ok ms=1"},
      {"the largest ms", "restore", "ok", UINT64_MAX, "[auth-gate] stage=restore code=ok ms=18446744073709551615"},
  };
  static const std::regex STAMP(R"(^\[\d{2}:\d{2}:\d{2}\.\d{3}\] (.*)$)");
  for (const auto& r : rows) {
    testkit::CapturedStderr err;
    account::commands::native_auth_client_log(r.stage, r.code, r.ms);
    const auto lines = err.lines();
    ASSERT_EQ(lines.size(), 1u) << r.name << ": " << err.text();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, STAMP)) << r.name << ": " << lines[0];
    EXPECT_EQ(m[1].str(), r.want) << r.name;
  }
}

}  // namespace
