/*
 * Checks the line written when a page reports a sign-in step: its shape, what happens to text the
 * page supplies, and where the line goes. Each case captures the output, calls
 * native_auth_client_log once and inspects what came out. The captures must exist before the call,
 * or the line would be missed.
 */
#include "account/commands.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/captured_stderr.h"
#include "support/captured_traces.h"

namespace {

TEST(ClientLogTest, WritesOneLineWithPageTextReducedToSafeWords) {
  struct Row {
    const char* name;
    std::string stage;
    std::string code;
    uint64_t ms;
    std::string want;  // the line after "[ts] "
  };
  // A word is kept when it has 1 to 48 ASCII letters, digits or underscores. Otherwise the whole
  // word becomes "other" and nothing of it is kept, so a line break in a stage cannot start a
  // second line.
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
  // The time of day varies from run to run, so only its form is checked; the group holds the rest
  // for an exact comparison.
  static const std::regex STAMP(R"(^\[\d{2}:\d{2}:\d{2}\.\d{3}\] (.*)$)");
  for (const auto& r : rows) {
    testkit::CapturedTraces err;
    account::commands::native_auth_client_log(r.stage, r.code, r.ms);
    const auto lines = err.lines();
    // Exactly one line is what proves that the forged line break did not get through.
    ASSERT_EQ(lines.size(), 1u) << r.name << ": " << err.text();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, STAMP)) << r.name << ": " << lines[0];
    EXPECT_EQ(m[1].str(), r.want) << r.name;
  }
}

// A step that went well is routine: it reaches neither standard error nor,
// without SORVANE_LOG_LEVEL=debug, standard output; a failed one is a warning
// on standard error.
TEST(ClientLogTest, OnlyAFailedStepReachesStandardError) {
  for (const auto& [code, warning] : {std::pair{"ok", false}, std::pair{"native_auth_unavailable", true}}) {
    testkit::CapturedTraces traces;
    testkit::CapturedStderr err;
    account::commands::native_auth_client_log("restore", code, 3);
    // Each code must show up at one level and be absent from the other, so a line traced at both
    // would fail.
    EXPECT_EQ(traces.lines(host::TraceLevel::Warning).size(), warning ? 1u : 0u) << code;
    EXPECT_EQ(traces.lines(host::TraceLevel::Debug).size(), warning ? 0u : 1u) << code;
    const bool on_stderr = err.text().find("[auth-gate] stage=restore code=" + std::string(code)) != std::string::npos;
    EXPECT_EQ(on_stderr, warning) << code << ": " << err.text();
  }
}

}  // namespace
