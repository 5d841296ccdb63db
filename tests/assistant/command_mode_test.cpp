// The Assistant's inputs and its reply: the selection capture on the
// simulated pasteboard and keyboard, the user's details, the request body and
// what a reply becomes.
#include "assistant/command_mode.h"

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "assistant/speed_test.h"
#include "support/captured_stderr.h"
#include "support/sim_desktop.h"

namespace {

namespace cm = assistant::command_mode;
namespace geo = assistant::ip_location;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::pasteboard_type::HTML;
using platform::pasteboard_type::PLAIN_TEXT;

// ---- selection capture ----

struct CaptureRow {
  const char* name;
  std::optional<std::string> copied;  // what the frontmost application copies on Command-C; nothing: no selection
  // The refusal lasts through the giving back too, which is why that row ends with the HTML alone
  // on the pasteboard.
  std::optional<std::string> refuse;  // a pasteboard type refused throughout
  // The step at which the simulated keyboard fails. The same text must appear in the logged line.
  std::optional<std::string> key_failure;
  std::optional<std::string> selection;                  // the expected result
  std::vector<std::chrono::milliseconds> sleeps;         // the waits, in order
  // Two for a complete stroke, press and release. Zero means that no key event was posted.
  size_t strokes;                                        // key events that reached the system
  std::vector<std::pair<std::string, std::string>> after;  // the pasteboard's first item afterwards
};

// A capture puts a marker on the pasteboard, types the copy, waits and reads the pasteboard back.
// Finding the marker or only white space means no selection, and the former contents return. A
// real selection stays on the pasteboard, and the former contents are handed over in the result's
// snapshot.
TEST(CaptureSelectionTest, SelectionFoundOrPasteboardGivenBack) {
  // Two representations, so that giving back only the plain text would fail the test.
  const std::vector<std::pair<std::string, std::string>> mine = {{std::string(PLAIN_TEXT), "mine"},
                                                                 {std::string(HTML), "<b>mine</b>"}};
  // The 12 ms wait belongs to a stroke that went out: when the key down fails, only the 160 ms
  // wait is left. When the marker is refused there is no wait at all, because the capture stops
  // before typing.
  const std::vector<CaptureRow> rows = {
      {"selection, untrimmed; the pasteboard keeps it", "  Dear Sam,\n", {}, {}, "  Dear Sam,\n", {12ms, 160ms}, 2,
       {{std::string(PLAIN_TEXT), "  Dear Sam,\n"}}},
      {"nothing selected: the marker is read back", std::nullopt, {}, {}, std::nullopt, {12ms, 160ms}, 2, mine},
      {"blank selection", " \n\t ", {}, {}, std::nullopt, {12ms, 160ms}, 2, mine},
      {"a selection that is the marker itself", std::string(cm::SENTINEL), {}, {}, std::nullopt, {12ms, 160ms}, 2, mine},
      {"marker refused: nothing typed", "x", std::string(PLAIN_TEXT), {}, std::nullopt, {}, 0,
       {{std::string(HTML), "<b>mine</b>"}}},
      {"key down fails: still waits, then gives back", "x", {}, "keydown alloc", std::nullopt, {160ms}, 0, mine},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto desktop = testkit::sim_desktop();
    auto& sim = testkit::sim(*desktop);
    sim.pasteboard().take_by_other_application(mine);
    // Taken before any refusal is switched on, so it holds the user's contents in full for the
    // comparison with result->snapshot.
    const auto before = text::rich_clipboard::snapshot_general_pasteboard(desktop->pasteboard());
    if (row.refuse) sim.pasteboard().refuse_type(*row.refuse, true);
    if (row.key_failure) sim.key_events().fail_at(*row.key_failure);
    std::vector<std::chrono::milliseconds> sleeps;
    // The frontmost application answers the copy while we wait for it.
    auto sleeper = [&](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      const auto posted = sim.key_events().posted();
      // The copy counts as typed only if the first posted event is the press. In the key down row
      // nothing was posted, so the "x" never reaches the pasteboard.
      const bool copy_typed = !posted.empty() && posted.front() == platform::KeyStroke{8, 0x100000, true};
      // Answering only at COPY_WAIT puts the new contents in after the marker was written and
      // before the capture reads. At another wait the timing under test would not be checked.
      if (d == cm::COPY_WAIT && copy_typed && row.copied) {
        sim.pasteboard().take_by_other_application({{std::string(PLAIN_TEXT), *row.copied}});
      }
    };
    // Must exist before the capture runs, or the warning would go to the real stderr and the check
    // on the log would miss it.
    testkit::CapturedStderr err;
    auto result = cm::capture_selection(*desktop, sleeper);
    // The sleeper records the waits instead of sleeping, so both their lengths and their order are
    // checked without spending the time.
    EXPECT_EQ(sleeps, row.sleeps);
    EXPECT_EQ(sim.key_events().posted().size(), row.strokes);
    if (row.strokes == 2) {
      // The release must carry the same key and modifier as the press, and differ in the last
      // field alone.
      EXPECT_EQ(sim.key_events().posted()[1], (platform::KeyStroke{8, 0x100000, false}));
    }
    // Both must have a value or neither, since the block below dereferences row.selection whenever
    // there is a result.
    ASSERT_EQ(result.has_value(), row.selection.has_value());
    if (result) {
      EXPECT_EQ(result->text, *row.selection);
      EXPECT_EQ(result->snapshot, before);
    }
    const auto items = desktop->pasteboard().items();
    // Stops here on an empty pasteboard, because front() on an empty list is undefined.
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().representations, row.after);
    const bool logged = err.text().find("[CommandMode] post_cmd_c failed (keydown alloc).") != std::string::npos;
    // Equality, not just presence: the line must also be missing in the rows without a key
    // failure, including the one where the marker is refused.
    EXPECT_EQ(logged, row.key_failure.has_value());
  }
}

// No application answers the copy here. Afterwards the pasteboard may have no items or a first
// item without representations, and either counts as empty. What must not remain is the marker.
TEST(CaptureSelectionTest, AnEmptyPasteboardStaysEmptyWithoutASelection) {
  auto desktop = testkit::sim_desktop();
  auto result = cm::capture_selection(*desktop, [](std::chrono::milliseconds) {});
  EXPECT_FALSE(result);
  EXPECT_TRUE(desktop->pasteboard().items().empty() || desktop->pasteboard().items().front().representations.empty());
}

// The same path as above, but with the simulator's own answer to the copy instead of one scripted
// in the sleeper. Both captures share one desktop, so the second starts from what the first left
// behind.
TEST(CaptureSelectionTest, TheSimulatedFrontmostApplicationServesTheCopy) {
  auto desktop = testkit::sim_desktop();
  auto& sim = testkit::sim(*desktop);
  sim.pasteboard().take_by_other_application({{std::string(PLAIN_TEXT), "mine"}});
  // From here on the simulated application answers the copy with this text, until another control
  // call changes it.
  ASSERT_TRUE(sim.apply_control({{"facility", "key_events"}, {"selection", "Dear Sam,"}}));
  auto found = cm::capture_selection(*desktop);  // the real waits
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "Dear Sam,");
  // The user's earlier text is now only in the snapshot, because the found selection has replaced
  // it on the pasteboard.
  EXPECT_EQ(found->snapshot.string_for_type(PLAIN_TEXT), "mine");

  // Null clears the selection, so the next copy changes nothing and the capture finds its own
  // marker.
  ASSERT_TRUE(sim.apply_control({{"facility", "key_events"}, {"selection", nullptr}}));
  EXPECT_FALSE(cm::capture_selection(*desktop, [](std::chrono::milliseconds) {}));
  EXPECT_EQ(desktop->pasteboard().string_for_type(PLAIN_TEXT), "Dear Sam,");  // what was there before this capture
  // A selection must be text or null. A number is turned down with false.
  EXPECT_FALSE(sim.apply_control({{"facility", "key_events"}, {"selection", 3}}));
}

// ---- the request ----

cm::RequestContext context_with(cm::UserStoredProfile profile,
                                std::optional<common::Result<geo::ApproximateLocation>> located = std::nullopt) {
  // Time, time zone and finance provider are fixed, so the sentences built from them can be
  // compared word for word. A missing `located` means that no lookup was made, which differs from
  // a lookup that failed.
  return {"2026-12-15T12:25:16.123+01:00", "Europe/Berlin", std::move(profile), "yfinance", std::move(located)};
}

// Repeats the time and zone given in context_with, so the two must be changed together.
const std::string HEADER =
    "Current date/time: 2026-12-15T12:25:16.123+01:00 (Europe/Berlin). Use this to interpret relative terms like "
    "\"today\", \"this week\", or \"right now\". Do not infer the user's physical location from timezone; timezone is "
    "only a date/time hint.";

// Takes the name as it should appear in the sentence, which need not be the name passed to the
// request: "  Unknown App " becomes "an unknown application".
std::string target_header(const std::string& app) {
  return "Target app: the user's current focused desktop app is " + app +
         ". If you pick \"paste\", format the output so it looks native when pasted into that app (see the App-aware "
         "formatting rules in the main system prompt).";
}

TEST(CommandRequestTest, InitialRequestCarriesSelectionContextAndKeysInByteOrder) {
  // Empty profile fields leave no line in the profile message, so only the first name and the
  // email are listed. The app name goes out untrimmed in appName, while the target header has it
  // replaced.
  const auto body = cm::build_command_request("Hi Sam", "Make this formal", "  Unknown App ", false, {},
                                              context_with({"Ana", "", "", "ana@x.pt", ""}));
  // Comparing JSON values ignores the order of keys, so this proves the contents only. The order
  // is checked on the dumped text below.
  const json expected = {
      {"instruction", "Make this formal"},
      {"selection", "Hi Sam"},
      {"kind", "compose"},
      {"priorTurns", json::array()},
      {"context",
       {{"surface", "desktop.command_mode"},
        {"appName", "  Unknown App "},
        {"contextHeader", HEADER},
        {"targetAppHeader", target_header("an unknown application")},
        {"profileMessage",
         "User-provided contact details from Sorvane settings (use when relevant \u2014 e.g. email signatures or "
         "sign-offs; do not invent or change values beyond this list):\n- First name: Ana\n- Email: ana@x.pt"},
        {"locationContextMessage", nullptr},
        {"searchLocation", nullptr},
        {"financeProvider", "yfinance"}}}};
  EXPECT_EQ(body, expected);
  const std::string text = body.dump();
  // The context's keys follow directly after "context", because the nested object is written out
  // before the next outer key, "instruction".
  const std::vector<std::string> order = {"\"context\"", "\"appName\"", "\"contextHeader\"", "\"financeProvider\"",
                                          "\"locationContextMessage\"", "\"profileMessage\"", "\"searchLocation\"",
                                          "\"surface\"", "\"targetAppHeader\"", "\"instruction\"", "\"kind\"",
                                          "\"priorTurns\"", "\"selection\""};
  size_t at = 0;
  for (const auto& key : order) {
    // Each search starts where the previous key was found, so a key that stands earlier in the
    // text is not found and the row fails.
    const size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " out of order in " << text;
    at = found;
  }
}

TEST(CommandRequestTest, FollowUpAndLocationVariants) {
  // The blanks around the address are deliberate: the texts and the search place below must have
  // it trimmed.
  const cm::UserStoredProfile with_address{"", "", "", "", " Rua 1, Lisboa "};
  const std::string address_text =
      "User location context: the user provided this address in Sorvane settings: Rua 1, Lisboa. Use it only when "
      "the request explicitly depends on their location, such as \"near me\" or local recommendations.";
  // The stored address is not taken apart. The whole line serves as the city, and the time zone
  // comes from the request context.
  const json lisbon = {{"type", "approximate"}, {"city", "Rua 1, Lisboa"}, {"timezone", "Europe/Berlin"}};
  // The sentence gives coordinates with four decimals, so 47.37694 appears as 47.3769.
  const geo::ApproximateLocation zurich{"Zürich, Zurich, Switzerland", 47.37694, 8.5417};
  const std::string zurich_text =
      "Approximate location context: a public-IP lookup resolved the user's approximate current area as Zürich, "
      "Zurich, Switzerland (47.3769, 8.5417). Use this for weather requests without a named place, and for requests "
      "that explicitly depend on their current area, such as \"near me\", nearby places, or local recommendations. "
      "Public-IP location can be imprecise, so phrase it as an approximate area when relevant. Do not infer location "
      "from timezone. For weather requests without a named place, call `weather_forecast` without `location` so the "
      "weather tool uses this approximate current area.";
  // The search place takes the label and the time zone but not the coordinates, which appear only
  // in the sentence.
  const json zurich_place = {{"type", "approximate"}, {"city", "Zürich, Zurich, Switzerland"}, {"timezone", "Europe/Berlin"}};
  // The error's message goes into the sentence unchanged, even when it is a whole HTTP status
  // line.
  const auto failed_text = [](const std::string& error) {
    return "Location context: public-IP location lookup failed (" + error +
           "). Do not infer the user's location from timezone; ask which city or region they mean if the request "
           "depends on location.";
  };
  struct Row {
    const char* name;
    std::string instruction;
    bool follow_up;
    cm::UserStoredProfile profile;
    // Only the named members are compared, so a row can stay silent about the rest of the body.
    json expected;  // members of the body and of its context ("context.<key>") that must hold
    // Three cases: nothing when no lookup ran, a place when it succeeded, an error when it failed.
    std::optional<common::Result<geo::ApproximateLocation>> located = std::nullopt;
  };
  // A place found by lookup wins over the stored address. After a failed lookup the sentence
  // reports the failure, yet the address still serves as search place: "Weather tomorrow?" gives
  // Lisbon there. The address becomes a search place only if the request depends on location, so
  // the lunch invitation gets the sentence but a null place.
  const std::vector<Row> rows = {
      {"follow-up", "And in French?", true, {},
       {{"kind", "followUp"}, {"selection", ""}, {"context.surface", "desktop.follow_up"},
        {"context.appName", "FollowUp"}, {"priorTurns", json::parse(R"([{"role":"user","text":"Summarise"},{"role":"assistant","text":"Done."}])")},
        {"context.profileMessage", nullptr}}},
      {"weather with an address: no address line, the address as search place", "Weather tomorrow?", false,
       {"Ana", "", "", "", " Rua 1, Lisboa "},
       {{"context.locationContextMessage", address_text}, {"context.searchLocation", lisbon},
        {"context.profileMessage",
         "User-provided contact details from Sorvane settings (use when relevant \u2014 e.g. email signatures or "
         "sign-offs; do not invent or change values beyond this list):\n- First name: Ana"}}},
      {"not about a place: the address is told, no search place", "Rewrite as a lunch invitation", false, with_address,
       {{"context.locationContextMessage", address_text}, {"context.searchLocation", nullptr}}},
      {"near me without an address: nothing to tell", "Coffee shops near me", false, {},
       {{"context.locationContextMessage", nullptr}, {"context.searchLocation", nullptr}}},
      {"weather, looked up: the place found", "Will it rain tomorrow?", false, with_address,
       {{"context.locationContextMessage", zurich_text}, {"context.searchLocation", zurich_place}}, zurich},
      {"near me, looked up: the place found", "Coffee shops near me", false, {},
       {{"context.locationContextMessage", zurich_text}, {"context.searchLocation", zurich_place}}, zurich},
      {"weather, the lookup timed out: the address is the search place", "Weather tomorrow?", false, with_address,
       {{"context.locationContextMessage", failed_text("timed out")}, {"context.searchLocation", lisbon}},
       common::Error("ip_location", "timed out")},
      {"lunch, the lookup refused", "Where should I get lunch", false, {},
       {{"context.locationContextMessage", failed_text("ip lookup HTTP 429 Too Many Requests: {}")},
        {"context.searchLocation", nullptr}},
       common::Error("ip_location", "ip lookup HTTP 429 Too Many Requests: {}")},
  };
  const std::vector<cm::ConversationTurn> turns = {{"user", "Summarise"}, {"assistant", "Done."}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row passes "sel" as the selection, and the follow-up row expects it to come out empty.
    // The app name for a follow-up is the literal "FollowUp".
    const auto body = cm::build_command_request("sel", row.instruction, row.follow_up ? "FollowUp" : "Mail",
                                                row.follow_up, row.follow_up ? turns : std::vector<cm::ConversationTurn>{},
                                                context_with(row.profile, row.located));
    for (const auto& [key, value] : row.expected.items()) {
      // "context." has eight characters, so substr(8) leaves the bare key: "context.surface" is
      // looked up as "surface" inside the context.
      const bool in_context = key.rfind("context.", 0) == 0;
      // The body is const, and operator[] on a const JSON object requires the key to exist. A row
      // that expects null therefore relies on the key being written with a null value.
      EXPECT_EQ(in_context ? body["context"][key.substr(8)] : body[key], value) << key;
    }
  }
}

// Instruction -> weather request, location-dependent, speed test; and whether
// a lookup by public address runs without and with an address in the profile.
TEST(CommandRequestTest, WhatAnInstructionAsksFor) {
  struct Row {
    const char* instruction;
    bool weather;
    bool location;
    bool speed_test;
    // In these rows a weather request triggers the lookup with or without an address. Other
    // location-dependent requests do so only when the profile has no address, and a speed test
    // alone never does.
    bool lookup_without_address;
    bool lookup_with_address;
  };
  // Matching ignores case and runs of blanks, and weather words match inside longer words. For a
  // speed test, containing the phrase is not enough: the last row has "speed test" in it and is
  // still not a request for one.
  const std::vector<Row> rows = {
      {"What's the weather tomorrow", true, true, false, true, true},
      {"Where should I get lunch", false, true, false, true, false},
      {"Rewrite this as a lunch invitation", false, false, false, false, false},
      {"Open the window", true, true, false, true, true},  // "wind" inside "window"
      {"Best   COFFEE   shops", false, true, false, true, false},
      {"Restaurants near me", false, true, false, true, false},
      {"Summarise this", false, false, false, false, false},
      {"How fast is my internet?", false, false, true, false, false},
      {"breakfast network test", false, false, true, false, false},
      {"speed test and the forecast", true, true, true, true, true},
      {"please could you run a quick speed test for me now", false, false, false, false, false},
  };
  const cm::UserStoredProfile with_address{"", "", "", "", "Rua 1"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.instruction);
    // The weather check is given text already in lower case, while the other checks get the
    // instruction as the user wrote it.
    std::string lowered = row.instruction;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold.
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(cm::instruction_is_weather_request(lowered), row.weather);
    EXPECT_EQ(cm::instruction_is_location_dependent(row.instruction), row.location);
    EXPECT_EQ(assistant::speed_test::is_request(row.instruction), row.speed_test);
    EXPECT_EQ(cm::needs_location_lookup(row.instruction, {}), row.lookup_without_address);
    EXPECT_EQ(cm::needs_location_lookup(row.instruction, with_address), row.lookup_with_address);
  }
}

// The setting is trimmed and compared without regard to case, then written in its fixed spelling:
// " MultiProvider " gives "multiProvider". Other strings, values that are not strings and a
// missing setting fall back to "yfinance".
TEST(CommandRequestTest, FinanceProviderSetting) {
  const std::vector<std::pair<std::optional<json>, std::string>> rows = {
      {json(" MultiProvider "), "multiProvider"}, {json("multi-provider"), "yfinance"},
      {json("yfinance"), "yfinance"},             {json(3), "yfinance"},
      {std::nullopt, "yfinance"},
  };
  for (const auto& [stored, expected] : rows) {
    EXPECT_EQ(cm::finance_provider_from_setting(stored), expected) << (stored ? stored->dump() : "missing");
  }
}

// ---- the reply ----

// A compact account of an action, or "error: <message>".
std::string describe(const common::Result<cm::CommandAction>& action) {
  // The message alone is shown, so the expected strings in the tables must match it in full.
  if (!action) return "error: " + action.error().message;
  if (const auto* paste = std::get_if<cm::CommandPaste>(&*action)) {
    // A document without blocks counts as not rich, so a paste of nothing reads "rich=no" whether
    // or not a document object was made.
    const bool rich = paste->payload.document && !paste->payload.document->blocks.empty();
    return "paste rich=" + std::string(rich ? "yes" : "no") + " plain=" + paste->payload.plain + " md=" + paste->markdown;
  }
  const auto& answer = std::get<cm::CommandAnswer>(*action);
  // A dash stands for a missing source, which keeps it apart from an empty one: a source that is
  // "" in the reply must come out as "-".
  std::string out = "answer md=" + answer.markdown + " src=" + answer.source_url.value_or("-") +
                    " cites=" + cm::write_citations(answer.citations).dump() + " cards=";
  // Each tag is followed by a comma, the last one too, so a single notice card reads
  // "cards=notice,".
  for (const auto& card : answer.cards) out += std::string(assistant::visual_cards::type_tag(card.type())) + ",";
  return out;
}

TEST(CommandReplyTest, ReplyTable) {
  // Forecast and series lists may be empty: the rows below expect these cards to be read and not
  // dropped.
  const json weather_card = json::parse(
      R"({"type":"weather","location_label":"L","latitude":1,"longitude":2,"provider":"p","attribution_url":"u","temperature_unit":"celsius","wind_speed_unit":"kmh","hourly_forecast":[],"daily_forecast":[]})");
  const json chart_card =
      json::parse(R"({"type":"finance_chart","symbol":"S","asset_class":"stock","provider":"p","range_label":"1D","series":[]})");
  const json notice_card = {{"type", "notice"}, {"title", "T"}, {"body", "B"}};
  struct Row {
    const char* name;
    json reply;
    // Decides the form of a paste: a document app gets a document and an empty plain text.
    std::string target;
    bool follow_up;
    std::string expected;
  };
  // One message covers four faults: an action in the wrong case, a missing one, one that is not a
  // string, and a reply that is not an object.
  const std::string invalid = "error: command_mode_chat returned an invalid action envelope";
  // The text comes from the payload's markdown if that is a string, else from its text, and
  // without a payload from the top level. A top-level cards key wins over the payload's even when
  // it is null. A weather card empties the text, but not when a chart stands beside it. A
  // follow-up turns a paste into an answer and drops its citations.
  const std::vector<Row> rows = {
      {"paste with Markdown for a document app: a document, no plain text",
       {{"action", "paste"}, {"payload", {{"markdown", "**Dear Sam,** thanks"}}}}, "TextEdit", false,
       "paste rich=yes plain= md=**Dear Sam,** thanks"},
      {"paste of nothing", {{"action", "paste"}, {"payload", json::object()}}, "TextEdit", false,
       "paste rich=no plain= md="},
      {"answer with citations, source and cards",
       {{"action", "answer"},
        {"payload", {{"markdown", "It is sunny."}, {"source_url", "https://s.example"}}},
        {"citations", {{{"url", "https://a.example"}, {"title", "A"}}, {{"url", "https://b.example"}}}},
        {"cards", {notice_card}}},
       "Safari", false,
       R"(answer md=It is sunny. src=https://s.example cites=[{"title":"A","url":"https://a.example"},{"title":null,"url":"https://b.example"}] cards=notice,)"},
      {"answer text at the top level without a payload", {{"action", "answer"}, {"text", "Top"}}, "Mail", false,
       "answer md=Top src=- cites=[] cards="},
      {"a number under markdown: the text is taken", {{"action", "answer"}, {"payload", {{"markdown", 1}, {"text", "T"}}}},
       "Mail", false, "answer md=T src=- cites=[] cards="},
      {"top-level cards null hides the payload's cards",
       {{"action", "answer"}, {"cards", nullptr}, {"payload", {{"markdown", "x"}, {"cards", {notice_card}}}}}, "Mail",
       false, "answer md=x src=- cites=[] cards="},
      {"the payload's cards when there are none at the top",
       {{"action", "answer"}, {"payload", {{"markdown", "x"}, {"cards", {notice_card}}}}}, "Mail", false,
       "answer md=x src=- cites=[] cards=notice,"},
      {"a weather card stands for the text", {{"action", "answer"}, {"payload", {{"markdown", "12°"}}}, {"cards", {weather_card}}},
       "Mail", false, "answer md= src=- cites=[] cards=weather,"},
      {"beside a chart the text stays",
       {{"action", "answer"}, {"payload", {{"markdown", "12°"}}}, {"cards", {weather_card, chart_card}}}, "Mail", false,
       "answer md=12° src=- cites=[] cards=weather,finance_chart,"},
      {"unreadable citations give none", {{"action", "answer"}, {"text", "x"}, {"citations", {{{"title", "no url"}}}}},
       "Mail", false, "answer md=x src=- cites=[] cards="},
      {"empty source is no source", {{"action", "answer"}, {"payload", {{"text", "x"}, {"source_url", ""}}}}, "Mail",
       false, "answer md=x src=- cites=[] cards="},
      {"follow-up: a paste comes back as a bare answer",
       {{"action", "paste"}, {"payload", {{"markdown", "Bonjour"}}}, {"citations", {{{"url", "https://a"}}}}},
       "FollowUp", true, "answer md=Bonjour src=- cites=[] cards="},
      {"capitalised action", {{"action", "Paste"}, {"text", "x"}}, "Mail", false, invalid},
      {"no action", {{"payload", {{"text", "x"}}}}, "Mail", false, invalid},
      {"action not a string", {{"action", 1}}, "Mail", false, invalid},
      {"not an object", json::array({"paste"}), "Mail", false, invalid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(describe(cm::read_command_reply(row.reply, row.target, row.follow_up)), row.expected);
  }
}

// A card point with a key given twice drops the card list; the answer stands.
// Anywhere else a repeated key refuses the reply.
TEST(CommandReplyTest, RepeatedKeysInTheReplyText) {
  // The only point has "t" twice. Everything else in the card is in order, so the repeated key
  // alone explains why the list is dropped.
  const std::string chart =
      R"({"type":"finance_chart","symbol":"S","asset_class":"stock","provider":"p","range_label":"1D","series":[{"t":1,"c":2,"t":3}]})";
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The first two rows lose their cards and keep "Up 2%", wherever the card list stands. The last
  // two repeat a key outside a card point and lose the whole reply.
  const std::vector<Row> rows = {
      {"a point's key twice in the top-level cards",
       R"({"action":"answer","payload":{"markdown":"Up 2%"},"cards":[)" + chart + "]}",
       "answer md=Up 2% src=- cites=[] cards="},
      {"a point's key twice in the payload's cards",
       R"({"action":"answer","payload":{"markdown":"Up 2%","cards":[)" + chart + "]}}",
       "answer md=Up 2% src=- cites=[] cards="},
      {"the action twice", R"({"action":"paste","action":"answer","text":"x"})",
       "error: command_mode_chat failed: the reply is not JSON: a member given twice"},
      {"the payload's text twice", R"({"action":"answer","payload":{"text":"a","text":"b"}})",
       "error: command_mode_chat failed: the reply is not JSON: a member given twice"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<common::strict_json::Repeat> repeats;
    // With a repeats list the parser notes repeated keys instead of failing. That leaves the
    // decision to read_command_reply, which knows which places may be forgiven.
    auto reply = common::strict_json::parse(row.text, {.repeats = &repeats});
    // Parsing succeeds in the rows that expect an error as well, so their "not JSON" message comes
    // from read_command_reply.
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(describe(cm::read_command_reply(*reply, "Mail", false, repeats)), row.expected);
  }
}

TEST(CommandReplyTest, PastedMarkdownIsPlainTextForCodeEditorsAndTerminals) {
  // A table, because its source and its rendering differ clearly, so an app's need for plain text
  // matters here.
  const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |";
  for (const char* app : {"Terminal", "Visual Studio Code"}) {
    SCOPED_TRACE(app);
    const auto payload = cm::paste_payload_from_markdown(table, app);
    EXPECT_FALSE(payload.document);
    // Looks for a cell's content only, which leaves the layout of the plain table open.
    EXPECT_NE(payload.plain.find('1'), std::string::npos);
  }
  const auto browser = cm::paste_payload_from_markdown(table, "Safari");
  ASSERT_TRUE(browser.document);
  // The plain text stays empty when there is a document, so code that uses the payload must look
  // at the document first.
  EXPECT_EQ(browser.plain, "");
  // Markdown of nothing but white space leaves no stray blanks in the plain text.
  EXPECT_EQ(cm::paste_payload_from_markdown("  \n ", "Safari").plain, "");
}

TEST(CommandReplyTest, TheAnswerEventPayloadHasItsKeysInByteOrder) {
  // The fields are Markdown, source, citations and cards, in that order. The Markdown goes out
  // under the key "text".
  cm::CommandAnswer answer{"Sunny.", std::nullopt, {{"https://a.example", std::nullopt}},
                           {assistant::visual_cards::VisualCard::speed_test()}};
  EXPECT_EQ(cm::answer_payload(answer, true).dump(),
            R"({"allow_follow_up":true,"cards":[{"type":"speed_test"}],"citations":[{"title":null,"url":"https://a.example"}],"source_url":null,"text":"Sunny."})");
  // An empty answer still has all five keys, with empty lists and a null source, so a reader need
  // not test whether a key is there.
  EXPECT_EQ(cm::answer_payload(cm::CommandAnswer{}, false).dump(),
            R"({"allow_follow_up":false,"cards":[],"citations":[],"source_url":null,"text":""})");
}

TEST(ConversationTurnTest, ReadsBothStringsAndWritesThemBack) {
  // An unknown member such as "x" is ignored. Both role and text must be there, and a text that is
  // not a string refuses the turn.
  EXPECT_TRUE(cm::read_turn({{"role", "user"}, {"text", "hi"}, {"x", 1}}).ok());
  EXPECT_FALSE(cm::read_turn({{"role", "user"}}).ok());
  EXPECT_FALSE(cm::read_turn({{"role", "user"}, {"text", 3}}).ok());
  EXPECT_EQ(cm::write_turns({{"user", "hi"}}).dump(), R"([{"role":"user","text":"hi"}])");
}

}  // namespace
