// The cloud cleanup's rules without a server: the budget, the language gate,
// the request body, the reading of a reply, and the runs over a scripted
// outside world (settings, application names, the call, reports, log).
#include "dictation/cloud_cleanup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace cc = dictation::cloud_cleanup;
namespace style = text::dictation_style;

// The closure owns its copy of the settings, so later changes to the caller's object are not seen.
// A missing key gives nothing, while a stored null comes back as a JSON null; the tests below use
// both cases.
text::SettingsReader reader(json settings) {
  return [settings = std::move(settings)](std::string_view key) -> std::optional<json> {
    auto it = settings.find(std::string(key));
    if (it == settings.end()) return std::nullopt;
    return *it;
  };
}

TEST(CloudCleanupBudgetTest, TheStoredValueSnapsToTheNearestBudgetWithTiesGoingDown) {
  struct Row {
    const char* name;
    std::optional<json> stored;
    std::chrono::milliseconds want;
  };
  // The rows show the budgets 1000, 2000, 4000, 8000 and 12000. 3000 lies 1000 from both 2000 and
  // 4000 and goes down; 1501 is 501 from 1000 but 499 from 2000 and goes up. Anything that is not
  // a non-negative integer gives the default of 4000, including 8000.0 and -1000, which is not
  // pulled up to the smallest budget. The largest unsigned integer guards against a distance
  // computed in a signed type.
  const Row rows[] = {
      {"3000 is a tie", json(3000), 2000ms},
      {"6000 is a tie", json(6000), 4000ms},
      {"10000 is a tie", json(10000), 8000ms},
      {"1500 is a tie", json(1500), 1000ms},
      {"0", json(0), 1000ms},
      {"just past a tie", json(1501), 2000ms},
      {"exact", json(12000), 12000ms},
      {"beyond the largest", json(100000), 12000ms},
      {"the largest integer", json(UINT64_MAX), 12000ms},
      {"fractional", json(2500.5), 4000ms},
      {"a whole number written as a fraction", json(8000.0), 4000ms},
      {"text", json("8000"), 4000ms},
      {"negative", json(-1000), 4000ms},
      {"missing", std::nullopt, 4000ms},
      {"null", json(nullptr), 4000ms},
      {"a boolean", json(true), 4000ms},
  };
  for (const auto& row : rows) EXPECT_EQ(cc::snap_budget(row.stored), row.want) << row.name;
  // 7000 is 1000 away from 8000 and 3000 away from 4000, so the stored setting snaps upward.
  EXPECT_EQ(cc::load_budget(reader({{"finalCleanupTimeoutMs", 7000}})), 8000ms);
  EXPECT_EQ(cc::load_budget(nullptr), 4000ms);  // no store at all
}

TEST(CloudCleanupLanguageTest, OnlyEnglishOrAutomaticDetectionLetsCleanupRun) {
  struct Row {
    std::optional<json> language;
    bool allowed;
  };
  // Text is trimmed and compared without regard to case. It passes when it is empty, "auto",
  // "system", "en" or starts with "en-", so "en-" alone passes while "english" and "en_GB" do not:
  // the hyphen is part of the rule. "automatic" shows that "auto" has to match as a whole.
  const Row rows[] = {
      {json(""), true},       {json("Auto"), true},    {json("  system \n"), true}, {json("en"), true},
      {json("EN-us"), true},  {json("en-GB"), true},   {json(" en "), true},        {json("en-"), true},
      {std::nullopt, true},   {json(nullptr), true},   {json(7), true},  // not text: counts as "en"
      {json("fr"), false},    {json("english"), false}, {json("en_GB"), false},     {json("e"), false},
      {json("automatic"), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(cc::language_allows_cleanup(row.language), row.allowed) << (row.language ? row.language->dump() : "missing");
  }
}

// ---- the request ----

TEST(CloudCleanupRequestTest, TheBodyCarriesEveryMemberInByteOrder) {
  // Only the settings-backed inputs come from the reader; the transcript, session, application,
  // preferences and target language are filled in by hand afterwards.
  cc::RequestInputs in = cc::read_request_inputs(reader({
      {"autoFormatting", false},
      {"spokenCommands", "no"},  // not a boolean: true
      {"finalCleanupTimeoutMs", 3000},
      {"measurementSystem", "metric"},
      {"dictationCleanupModel", "  fast-model \t"},
      {"personalDictionary", json::array({{{"word", " Sorvane "}, {"spokenAs", "sore vane"}}, {{"word", "Kubernetes"}}})},
  }));
  in.transcript = "  um so hello\n";
  // The largest 64-bit id. The body carries it as a string, so a JSON reader that holds numbers as
  // doubles cannot round it.
  in.session_id = 18446744073709551615ull;
  // Sent and logged with its spaces, yet still recognised as a work application, so the lookup has
  // to ignore them.
  in.target_app = " Slack ";
  in.preferences.work = style::StyleTone::VeryCasual;
  in.preferences.level = style::CleanupLevel::High;
  in.target_language = "pt";
  // Compares the whole text, which pins the key order and the escaping too. The stored 3000 is
  // sent as 2000 because the budget is snapped first. Dictionary words are trimmed and a missing
  // spoken form becomes null, but the transcript keeps its spaces and line break.
  EXPECT_EQ(cc::build_request(in).dump(),
            R"({"autoFormatting":false,"cleanupModel":"fast-model",)"
            R"("context":{"sessionId":"18446744073709551615","targetApp":" Slack ","timeoutMs":2000,"trigger":"desktop-translate"},)"
            R"("dictionary":[{"spokenAs":"sore vane","word":"Sorvane"},{"spokenAs":null,"word":"Kubernetes"}],)"
            R"("measurementSystem":"metric","spokenCommands":true,"styleCategory":"work",)"
            R"("stylePreferences":{"autoCleanup":"high","email":"casual","other":"formal","personal":"formal","work":"veryCasual"},)"
            R"("targetLanguageCode":"pt","transcript":"  um so hello\n"})");
  // The style shown is the tone of the chosen category: the application falls under work, whose
  // tone was set to very casual above.
  EXPECT_EQ(cc::running_line(in),
            "Running cleanup timeout=2000ms requested_model=fast-model category=Work level=High style=Very casual "
            "app=\" Slack \" translateTo=pt");
}

// Each row names only the members it cares about, so a new member in the body does not break the
// other rows.
TEST(CloudCleanupRequestTest, OptionalMembersAppearOnlyWhenTheirSettingHolds) {
  struct Row {
    const char* name;
    json settings;
    std::optional<std::string> target_language;
    std::map<std::string, json> present;  // member -> value
    std::vector<std::string> absent;
  };
  // The measurement system has to match exactly, so a capital letter or a trailing space drops the
  // member. The model name is more lenient and is left out only when it is blank or not text.
  const Row rows[] = {
      {"nothing stored", json::object(), std::nullopt,
       {{"autoFormatting", true}, {"spokenCommands", true}, {"dictionary", json::array()},
        {"styleCategory", "other"}}, {"measurementSystem", "cleanupModel", "targetLanguageCode"}},
      {"Metric with a capital", {{"measurementSystem", "Metric"}}, std::nullopt, {}, {"measurementSystem"}},
      {"metric with a space", {{"measurementSystem", "metric "}}, std::nullopt, {}, {"measurementSystem"}},
      {"imperial", {{"measurementSystem", "imperial"}}, std::nullopt, {{"measurementSystem", "imperial"}}, {}},
      {"a blank model", {{"dictationCleanupModel", "   "}}, std::nullopt, {}, {"cleanupModel"}},
      {"a model that is not text", {{"dictationCleanupModel", 4}}, std::nullopt, {}, {"cleanupModel"}},
      {"switches off", {{"autoFormatting", false}, {"spokenCommands", false}}, std::nullopt,
       {{"autoFormatting", false}, {"spokenCommands", false}}, {}},
      {"a translation", json::object(), "ja", {{"targetLanguageCode", "ja"}}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cc::RequestInputs in = cc::read_request_inputs(reader(row.settings));
    in.target_language = row.target_language;
    const json body = cc::build_request(in);
    // A missing key reads as null here, which fails the comparison with a clear message instead of
    // throwing.
    for (const auto& [key, value] : row.present) EXPECT_EQ(body.value(key, json()), value) << key;
    for (const auto& key : row.absent) EXPECT_FALSE(body.contains(key)) << key;
    // The trigger depends only on whether a target language is set, not on any setting.
    EXPECT_EQ(body["context"]["trigger"], row.target_language ? "desktop-translate" : "desktop");
    EXPECT_EQ(body["context"]["timeoutMs"], 4000);
  }
  cc::RequestInputs blank_model = cc::read_request_inputs(reader({{"dictationCleanupModel", "   "}}));
  // A blank model is left out of the request, and the log says so in words instead of printing an
  // empty name.
  EXPECT_NE(cc::running_line(blank_model).find(" requested_model=(function default) "), std::string::npos);
}

TEST(CloudCleanupRequestTest, TheApplicationNameIsLoggedAsAnEscapedLiteral) {
  cc::RequestInputs in;
  // Quotes, a backslash, a line break and a control character: everything that could end the
  // quoted name early or split the log entry over two lines.
  in.target_app = "Say \"hi\"\\ now\n\x01";
  EXPECT_NE(cc::running_line(in).find(R"( app="Say \"hi\"\\ now\n\u{1}" translateTo=(none))"), std::string::npos)
      << cc::running_line(in);
}

// ---- the reply ----

TEST(CloudCleanupReplyTest, EachOutcomeGivesItsReportLogLineAndText) {
  // Longer than the 120 characters a report keeps, so the error row shows that the report is cut
  // while the log line has the full text.
  const std::string long_error(300, 'e');
  struct Row {
    const char* name;
    cc::CallOutcome outcome;
    std::optional<std::string> target_language;
    style::CleanupReport report;
    std::string log_line;
    // Nothing means there is no usable text and the caller has to keep its own. The flag inside
    // the outcome is true when the service handed back the raw text.
    std::optional<cc::CleanupOutcome> result;
  };
  // Every row is read with a budget of 2000 ms, a latency of 812 ms and an input of 11 characters.
  // Lengths are in characters: "Olá" counts as 3 although it takes 4 bytes. A provider or model
  // that is missing or not text shows as "?". A fallback puts its own name in the outcome and
  // drops the target language, and failures record no latency. A reply that is not an object is
  // treated like empty text.
  const std::vector<Row> rows = {
      {"text with spaces around it", json{{"text", "  Hello there.  \n"}, {"provider", "groq"}, {"model", "m"}},
       std::nullopt, {.latency_ms = 812, .outcome = "succeeded", .provider = "groq"},
       "Cleanup succeeded in 812ms (11 -> 12 chars); via groq/m.", cc::CleanupOutcome{"Hello there.", false}},
      {"a translation", json{{"text", "Olá"}, {"route", "edge"}, {"fallback_provider", "openai"}}, "pt",
       {.latency_ms = 812, .outcome = "succeeded", .fallback_provider = "openai", .route = "edge",
        .target_language = "pt"},
       "Cleanup succeeded in 812ms (11 -> 3 chars); via ?/? route=edge.", cc::CleanupOutcome{"Olá", false}},
      {"a fallback", json{{"text", "um hello"}, {"fallback", "raw_transcript"}, {"provider", 5}}, "pt",
       {.latency_ms = 812, .outcome = "raw_transcript"},
       "Cleanup returned raw text (fallback=raw_transcript) after 812ms; via ?/?.",
       cc::CleanupOutcome{"um hello", true}},
      {"empty text", json{{"text", " "}}, std::nullopt, {.outcome = "failed_raw_fallback", .failure = "empty_output"},
       "Cleanup returned empty output; using assembled text.", std::nullopt},
      {"no text", json{{"fallback", "raw"}}, std::nullopt,
       {.outcome = "failed_raw_fallback", .failure = "empty_output"},
       "Cleanup returned empty output; using assembled text.", std::nullopt},
      {"text that is not text", json{{"text", 42}}, std::nullopt,
       {.outcome = "failed_raw_fallback", .failure = "empty_output"},
       "Cleanup returned empty output; using assembled text.", std::nullopt},
      {"an array", json::array({"text", "x"}), "pt", {.outcome = "failed_raw_fallback", .failure = "empty_output"},
       "Cleanup returned empty output; using assembled text.", std::nullopt},
      {"an error", cc::CallError{long_error}, "pt",
       {.outcome = "failed_raw_fallback", .failure = std::string(120, 'e')},
       "Cleanup failed; using assembled text: " + long_error, std::nullopt},
      {"the budget passed", cc::BudgetPassed{}, std::nullopt,
       {.outcome = "failed_raw_fallback", .failure = "client_timeout_2000ms"},
       "Cleanup timed out after 2000ms; using assembled text.", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto read = cc::read_outcome(row.outcome, 2000ms, 812ms, 11, row.target_language);
    EXPECT_EQ(read.report, row.report);
    EXPECT_EQ(read.log_line, row.log_line);
    EXPECT_EQ(read.result, row.result);
  }
  // The 120 kept are characters, not bytes.
  const std::string wide = std::string(119, 'a') + "éé";
  // 119 letters and two accented ones are 121 characters in 123 bytes. The first 120 characters
  // take 121 bytes, so a cut at 120 bytes would split the first accented letter.
  EXPECT_EQ(cc::read_outcome(cc::CallError{wide}, 2000ms, 0ms, 0, std::nullopt).report.failure,
            std::string(119, 'a') + "é");
}

// ---- the runs ----

struct World {
  // Copied when io() is called, so it has to be set before that; the other fields are read live
  // through the callbacks.
  json settings = json::object();
  // Empty means the session remembered no application, and current_app is used instead.
  std::optional<std::string> session_app;
  std::string current_app = "Notes";
  std::vector<cc::CallOutcome> replies;  // one per call, in order
  std::vector<json> requests;
  std::vector<std::chrono::milliseconds> budgets;
  std::vector<std::pair<uint64_t, style::CleanupReport>> reports;
  std::vector<std::string> log;
  // Moves only inside call, so a measured latency does not depend on the machine.
  std::chrono::steady_clock::time_point clock{};

  // The callbacks point back at this object, so it has to stay alive and in place while the
  // returned io is in use.
  cc::CleanupIo io() {
    cc::CleanupIo io;
    io.read = reader(settings);
    io.session_app = [this](uint64_t) { return session_app; };
    io.current_app = [this] { return current_app; };
    io.call = [this](const json& request, std::chrono::milliseconds budget) {
      requests.push_back(request);
      budgets.push_back(budget);
      // Each call takes 250 ms on the fake clock, which is the latency_ms that the successful rows
      // expect.
      clock += 250ms;
      // With no scripted reply left the call behaves as if the budget ran out, so a test that
      // forgets a reply gets a timeout and not a crash.
      cc::CallOutcome next = replies.empty() ? cc::CallOutcome(cc::BudgetPassed{}) : replies.front();
      if (!replies.empty()) replies.erase(replies.begin());
      return next;
    };
    io.record = [this](uint64_t id, style::CleanupReport report) { reports.emplace_back(id, std::move(report)); };
    io.log = [this](std::string_view line) { log.emplace_back(line); };
    io.now = [this] { return clock; };
    return io;
  }
};

TEST(CloudCleanupRunTest, CleanupIsGatedByLevelThenLanguage) {
  const std::string spoken = "  um so hello ";
  struct Row {
    const char* name;
    json settings;
    std::vector<cc::CallOutcome> replies;
    std::string want;
    std::optional<style::CleanupReport> report;  // nothing: none recorded
    size_t calls;
  };
  const json none = {{"autoCleanup", "none"}};
  // In the first row both gates would stop the run, and the report names the level, which shows
  // that it is checked first. A skipped or failed run returns the spoken text with its spaces,
  // while a cleaned one returns the reply trimmed.
  const std::vector<Row> rows = {
      {"level none beats a French language", {{"dictationStylePreferences", none}, {"language", "fr"}}, {}, spoken,
       style::CleanupReport{.outcome = "skipped", .failure = "auto_cleanup_none"}, 0},
      {"French", {{"language", "fr"}}, {}, spoken,
       style::CleanupReport{.outcome = "skipped", .failure = "non_english_language"}, 0},
      {"cleaned", {{"language", "EN-us"}}, {json{{"text", " So hello. "}}}, "So hello.",
       style::CleanupReport{.latency_ms = 250, .outcome = "succeeded"}, 1},
      {"the service fell back", json::object(), {json{{"text", "um so hello"}, {"fallback", "timeout"}}},
       "um so hello", style::CleanupReport{.latency_ms = 250, .outcome = "timeout"}, 1},
      {"the service failed", json::object(), {cc::CallError{"service_down"}}, spoken,
       style::CleanupReport{.outcome = "failed_raw_fallback", .failure = "service_down"}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    World world;
    world.settings = row.settings;
    world.replies = row.replies;
    EXPECT_EQ(cc::apply_final_style_cleanup(world.io(), 9, spoken), row.want);
    EXPECT_EQ(world.requests.size(), row.calls);
    // Every row leaves exactly one report, skipped runs included, so its report must be set: the
    // comparison below dereferences it.
    ASSERT_EQ(world.reports.size(), 1u);
    EXPECT_EQ(world.reports[0].first, 9u);
    EXPECT_EQ(world.reports[0].second, *row.report);
    // Each spoken text and reply holds this word, so finding it in a line would mean that dictated
    // text had leaked into the log.
    for (const auto& line : world.log) EXPECT_EQ(line.find("hello"), std::string::npos) << line;
  }
  // A blank transcript: unchanged, no report, no call, no line.
  World blank;
  // Whitespace alone comes back byte for byte, not trimmed to nothing.
  EXPECT_EQ(cc::apply_final_style_cleanup(blank.io(), 9, " \n\t "), " \n\t ");
  EXPECT_TRUE(blank.requests.empty());
  EXPECT_TRUE(blank.reports.empty());
  EXPECT_TRUE(blank.log.empty());
}

TEST(CloudCleanupRunTest, AFailedCleanupLogsEachStepAndKeepsTheText) {
  World world;
  world.settings = {{"finalCleanupTimeoutMs", 1000}};
  EXPECT_EQ(cc::apply_final_style_cleanup(world.io(), 4, "say it"), "say it");  // no reply: the budget passed
  EXPECT_EQ(world.budgets, std::vector<std::chrono::milliseconds>{1000ms});
  // The first line comes from building the request and the second from reading the outcome; the
  // third is added by the run itself when it falls back to the text it was given.
  EXPECT_EQ(world.log, (std::vector<std::string>{
                           "Running cleanup timeout=1000ms requested_model=(function default) category=Other "
                           "level=Light style=Formal app=\"Notes\" translateTo=(none)",
                           "Cleanup timed out after 1000ms; using assembled text.",
                           "Cloud cleanup unavailable; using assembled text.",
                       }));
  ASSERT_EQ(world.reports.size(), 1u);
  EXPECT_EQ(world.reports[0].second,
            (style::CleanupReport{.outcome = "failed_raw_fallback", .failure = "client_timeout_1000ms"}));
}

TEST(CloudCleanupRunTest, TheSessionsRememberedApplicationWinsOverTheFrontmostOne) {
  World world;
  world.current_app = "Slack";
  world.replies = {json{{"text", "a"}}, json{{"text", "b"}}};
  cc::apply_final_style_cleanup(world.io(), 1, "x");
  // The frontmost application is left as it was, so the change in the second request can come only
  // from the remembered name.
  world.session_app = "Microsoft Outlook";
  cc::apply_final_style_cleanup(world.io(), 2, "x");
  ASSERT_EQ(world.requests.size(), 2u);
  EXPECT_EQ(world.requests[0]["context"]["targetApp"], "Slack");
  EXPECT_EQ(world.requests[0]["styleCategory"], "work");
  EXPECT_EQ(world.requests[1]["context"]["targetApp"], "Microsoft Outlook");
  // The category follows the chosen application, so a wrong choice would also apply the wrong
  // tone.
  EXPECT_EQ(world.requests[1]["styleCategory"], "email");
  EXPECT_EQ(world.requests[1]["context"]["sessionId"], "2");
}

// Cleanup can always fall back to the spoken text, but a translation cannot: pasting the source
// language would look like a result, so anything short of a real translation is an error.
TEST(CloudCleanupRunTest, TranslationHasNoGatesAndAcceptsOnlyARealTranslation) {
  struct Row {
    const char* name;
    cc::CallOutcome reply;
    std::optional<std::string> want;  // nothing: the translation error
    // Set only for a real translation; a fallback or a failure is reported without a language even
    // though one was requested.
    std::optional<std::string> report_language;
  };
  const std::vector<Row> rows = {
      {"translated", json{{"text", " Olá a todos "}}, "Olá a todos", "pt"},
      {"a fallback", json{{"text", "hello all"}, {"fallback", "raw_transcript"}}, std::nullopt, std::nullopt},
      {"empty", json{{"text", ""}}, std::nullopt, std::nullopt},
      {"failed", cc::CallError{"signed_out"}, std::nullopt, std::nullopt},
      {"too slow", cc::BudgetPassed{}, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    World world;
    // Neither the level nor the language stops a translation.
    world.settings = {{"dictationStylePreferences", {{"autoCleanup", "none"}}}, {"language", "fr"}};
    world.replies = {row.reply};
    auto got = cc::translate_final(world.io(), 3, "hello all", "pt");
    if (row.want) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, *row.want);
    } else {
      ASSERT_FALSE(got.ok());
      // All failures share this message. What went wrong can be told only from the report and the
      // log.
      EXPECT_EQ(got.error().message, "Couldn't translate, so nothing was pasted.");
    }
    // One request and one report for every row: a failed translation is not tried again.
    ASSERT_EQ(world.requests.size(), 1u);
    EXPECT_EQ(world.requests[0]["targetLanguageCode"], "pt");
    EXPECT_EQ(world.requests[0]["context"]["trigger"], "desktop-translate");
    ASSERT_EQ(world.reports.size(), 1u);
    EXPECT_EQ(world.reports[0].second.target_language, row.report_language);
  }
}

}  // namespace
