// The IPC command dispatcher: the argument decoder by type, the program's
// command table as pages reach it over the bridge, and answers under load.
#include "ipc/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "dictation/dictation_timing.h"
#include "dictation/dictation_state.h"
#include "host/runtime.h"
#include "shell/modules.h"
#include "shell/commands.h"
#include "shell/in_process_app.h"
#include "overlay/placement.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace ipc;

// ---- the decoder, one table: type x JSON value -> accepted value or the argument error ----

struct DecodeRow {
  // Shown by SCOPED_TRACE when a row fails, so it should pick out one row on its own.
  const char* name;
  Type type;
  std::optional<json> input;     // nothing: the key is missing
  // A row holding json(nullptr) here was accepted and decoded to null, while std::nullopt means it
  // was refused. The JSON number type counts too: json(3.0) and json(3) are different
  // expectations.
  std::optional<json> accepted;  // the decoded value; nothing: refused
  std::string reason;            // when refused: what the error must say after the key and command
};

// Holds just three keys, which is enough for the record rows to show a missing key, a key of the
// wrong type and an extra key. The program's own hit region command is tested further down with
// its width and height.
Type hit_region() {
  return t::record({{"x", t::number()}, {"y", t::number()}, {"viewportHeight", t::number()}});
}

// The table behind the first decoder test. Each refusal reason holds just the tail of the message,
// because the test puts the key and command in front. A new type needs at least an accepting, a
// refusing and a missing-key row to be covered like the others.
std::vector<DecodeRow> decode_rows() {
  // The whole numbers 1 and 900 are deliberate: region_decoded expects them as 1.0 and 900.0, so
  // the record must apply its field types and not merely copy the values.
  const json region = {{"x", 1}, {"y", 2.5}, {"viewportHeight", 900}};
  const json region_decoded = {{"x", 1.0}, {"y", 2.5}, {"viewportHeight", 900.0}};
  json region_with_extra = region;
  region_with_extra["extra"] = true;
  // The range rows sit just outside their type: 2^63 is 9223372036854775808, one more than a
  // signed 64-bit integer holds, and 1e20 is above the unsigned maximum of about 1.8e19. Mind the
  // braces when adding rows: json({"a", "b"}) is a list of two strings, but json({{"x", 1}, {"y",
  // 2}}) is an object, because each inner pair starts with a string.
  return {
      {"string accepts a string", t::text(), json("abc"), json("abc"), ""},
      {"string refuses a number", t::text(), json(1), std::nullopt, "expected a string, got 1"},
      {"string refuses null", t::text(), json(nullptr), std::nullopt, "expected a string, got null"},
      {"string missing", t::text(), std::nullopt, std::nullopt, "missing required key"},
      {"bool accepts false", t::boolean(), json(false), json(false), ""},
      {"bool refuses the string true", t::boolean(), json("true"), std::nullopt, "expected true or false, got a string"},
      {"bool refuses 1", t::boolean(), json(1), std::nullopt, "expected true or false, got 1"},
      {"number takes a whole number as a float", t::number(), json(3), json(3.0), ""},
      {"number accepts a negative fraction", t::number(), json(-1.25), json(-1.25), ""},
      {"number refuses a numeric string", t::number(), json("1"), std::nullopt, "expected a number, got a string"},
      {"unsigned accepts 3", t::unsigned_integer(), json(3), json(uint64_t{3}), ""},
      {"unsigned accepts 3.0", t::unsigned_integer(), json(3.0), json(uint64_t{3}), ""},
      {"unsigned accepts the largest 64-bit value", t::unsigned_integer(), json(UINT64_MAX), json(UINT64_MAX), ""},
      {"unsigned refuses -1", t::unsigned_integer(), json(-1), std::nullopt,
       "expected a non-negative whole number, got -1"},
      {"unsigned refuses 1.5", t::unsigned_integer(), json(1.5), std::nullopt,
       "expected a non-negative whole number, got 1.5"},
      {"unsigned refuses a number past 64 bits", t::unsigned_integer(), json(1e20), std::nullopt,
       "expected a non-negative whole number, got 1e+20 (out of range)"},
      {"unsigned refuses a string", t::unsigned_integer(), json("3"), std::nullopt,
       "expected a non-negative whole number, got a string"},
      {"integer accepts -5", t::integer(), json(-5), json(int64_t{-5}), ""},
      {"integer refuses 2^63", t::integer(), json(uint64_t{1} << 63), std::nullopt,
       "expected a whole number, got 9223372036854775808 (out of range)"},
      {"optional bool reads a missing key as none", t::optional(t::boolean()), std::nullopt, json(nullptr), ""},
      {"optional bool reads null as none", t::optional(t::boolean()), json(nullptr), json(nullptr), ""},
      {"optional bool accepts true", t::optional(t::boolean()), json(true), json(true), ""},
      {"optional bool refuses 1", t::optional(t::boolean()), json(1), std::nullopt, "expected true or false, got 1"},
      {"list accepts an empty list", t::list(t::text()), json::array(), json::array(), ""},
      {"list accepts strings", t::list(t::text()), json({"a", "b"}), json({"a", "b"}), ""},
      {"list refuses one bad element", t::list(t::text()), json({"a", 1}), std::nullopt,
       "item 1: expected a string, got 1"},
      {"list refuses a bare string", t::list(t::text()), json("a"), std::nullopt, "expected a list, got a string"},
      {"list of unsigned refuses a negative", t::list(t::unsigned_integer()), json({0, -2}), std::nullopt,
       "item 1: expected a non-negative whole number, got -2"},
      {"record keeps its keys and drops others", hit_region(), region_with_extra,
       region_decoded, ""},
      {"record refuses a missing key", hit_region(), json({{"x", 1}, {"y", 2}}), std::nullopt,
       "missing key \"viewportHeight\""},
      {"record refuses a key of the wrong type", hit_region(), json({{"x", 1}, {"y", "2"}, {"viewportHeight", 1}}),
       std::nullopt, "key \"y\": expected a number, got a string"},
      {"record refuses a list", hit_region(), json::array(), std::nullopt, "expected an object, got a list"},
      {"optional record reads null as none", t::optional(hit_region()), json(nullptr), json(nullptr), ""},
      {"optional record accepts the record", t::optional(hit_region()), region, region_decoded, ""},
      {"optional record refuses a number", t::optional(hit_region()), json(5), std::nullopt,
       "expected an object, got 5"},
      {"record field optional when declared so", t::record({{"userId", t::optional(t::text())}}), json::object(),
       json({{"userId", nullptr}}), ""},
      {"JSON value accepts an object", t::json(), json({{"a", {1, 2}}}), json({{"a", {1, 2}}}), ""},
      {"JSON value accepts null", t::json(), json(nullptr), json(nullptr), ""},
      {"JSON value is still required", t::json(), std::nullopt, std::nullopt, "missing required key"},
      {"enumeration accepts a listed string", t::one_of({"google", "apple"}), json("apple"), json("apple"), ""},
      {"enumeration is case-sensitive", t::one_of({"google", "apple"}), json("Google"), std::nullopt,
       "expected one of \"google\", \"apple\", got \"Google\""},
      {"enumeration refuses a number", t::one_of({"google", "apple"}), json(1), std::nullopt,
       "expected one of \"google\", \"apple\", got 1"},
  };
}

// Decodes each row as the argument "v" of a made-up command "probe". No command table is involved,
// so a failure here points at the decoder itself.
TEST(ArgumentDecoderTest, EveryTypeAcceptsWhatItShouldAndNamesKeyCommandAndReasonOtherwise) {
  for (const auto& row : decode_rows()) {
    SCOPED_TRACE(row.name);
    host::Invocation call;
    call.command = "probe";
    call.args = json::object();
    // Without an input the key is left out altogether, which is not the same as sending null: a
    // plain JSON value accepts null but refuses a missing key.
    if (row.input) call.args["v"] = *row.input;
    call.args["unrelated"] = "ignored";
    // The Window context parameter has no key in the payload, yet the accepting rows must still
    // decode. That shows context parameters are not looked up among the arguments.
    auto decoded = decode_arguments("probe", {context(Context::Window), arg("v", row.type)}, call);
    if (row.accepted) {
      ASSERT_TRUE(decoded) << decoded.error().message;
      EXPECT_EQ((*decoded)["v"], *row.accepted);
      // Needed beside the equality check, because nlohmann::json compares numbers by value:
      // json(3) == json(3.0) holds, so a number left as an integer would otherwise pass unnoticed.
      EXPECT_EQ((*decoded)["v"].type(), row.accepted->type());
      EXPECT_FALSE(decoded->contains("unrelated"));
    } else {
      ASSERT_FALSE(decoded) << decoded->dump();
      EXPECT_EQ(decoded.error().code, "invalid_argument");
      // Compares the whole message, so a change of wording in the decoder has to be carried into
      // the rows' reasons.
      EXPECT_EQ(decoded.error().message, "invalid argument \"v\" for command probe: " + row.reason);
    }
  }
}

// Covers three payload shapes in turn: a raw byte body, a JSON list, and null.
TEST(ArgumentDecoderTest, PayloadsThatAreNotAnArgumentObject) {
  host::Invocation raw;
  raw.command = "record_dictation_mark";
  raw.raw = true;
  // The bytes happen to spell a JSON object with the wanted key, and the call is still refused:
  // the raw flag decides, not what the body contains.
  raw.body = "{\"name\":\"x\"}";
  auto refused = decode_arguments(raw.command, {arg("name", t::text())}, raw);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "invalid argument \"name\" for command record_dictation_mark: expected a JSON argument object, got a "
            "raw byte body");
  // Only context parameters: the payload is not looked at, whatever it holds.
  EXPECT_TRUE(decode_arguments("quit_app", {context(Context::App)}, raw));

  host::Invocation list;
  list.command = "meeting_set_tags";
  list.args = json::array({"a"});
  auto not_object = decode_arguments(list.command, {arg("id", t::text())}, list);
  ASSERT_FALSE(not_object);
  // Looks for the reason alone, so the key and command in front of it are not pinned here as they
  // are for the raw body above.
  EXPECT_NE(not_object.error().message.find("expected the arguments as a JSON object, got a list"),
            std::string::npos);

  host::Invocation none;
  none.args = nullptr;  // "args": null reads as no arguments
  auto optional_only = decode_arguments("meeting_record_start", {arg("microphone", t::optional(t::boolean()))}, none);
  ASSERT_TRUE(optional_only);
  // The optional argument is present in the result as null, so a command body can look it up
  // without first asking whether the key was sent.
  EXPECT_TRUE((*optional_only)["microphone"].is_null());
}

// Takes the parameters from the program's own table instead of building them here, so the test
// fails if that row's declared types change.
TEST(ArgumentDecoderTest, ThePopOutRowTakesWholeScreenCoordinatesAsFloats) {
  const auto table = ipc::command_table(shell::modules());
  const Command* row = table.find("meeting_recorder_pop_out");
  // Must be a fatal check, since the row is dereferenced straight after it.
  ASSERT_NE(row, nullptr);
  host::Invocation call;
  call.command = row->name;
  // Whole numbers, one of them negative: 640 has to come out as 640.0, and -20 would be refused if
  // the row declared an unsigned type.
  call.args = {{"screenX", 640}, {"screenY", -20}};
  auto decoded = decode_arguments(row->name, row->params, call);
  ASSERT_TRUE(decoded) << decoded.error().message;
  // The value check alone would not do, because get<double>() converts a JSON integer as well.
  EXPECT_TRUE((*decoded)["screenX"].is_number_float());
  EXPECT_DOUBLE_EQ((*decoded)["screenX"].get<double>(), 640.0);
  EXPECT_DOUBLE_EQ((*decoded)["screenY"].get<double>(), -20.0);
}

// Checks the duplicate rule on a small table of its own, then the naming rules on every row of the
// program's table.
TEST(CommandTableTest, NamesAreUniqueSnakeCaseAndOfTheExpectedLength) {
  // A second row of one name would make one of them unreachable.
  EXPECT_THROW(CommandTable({Command("quit_app", Run::Sync, {}, not_available_yet),
                             Command("quit_app", Run::Sync, {}, not_available_yet)}),
               std::logic_error);
  const auto table = ipc::command_table(shell::modules());
  for (const auto& row : table.commands()) {
    SCOPED_TRACE(row.name);
    // Both bounds are inclusive, and "quit_app" sits exactly on the lower one with 8 characters.
    EXPECT_GE(row.name.size(), 8u);
    EXPECT_LE(row.name.size(), 32u);
    // Stricter than ordinary snake case: a digit fails too, so a name such as "step_2_done" would
    // not pass.
    for (char c : row.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << c;
  }
}

// ---- the program's table over the bridge ----

class DispatcherTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests may use main_ without
  // checking it again.
  void SetUp() override {
    shell_ = std::make_unique<shelltest::InProcessApp>();
    main_ = shell_->page("main");
    ASSERT_TRUE(main_);
  }
  // The page client goes before the app it talks to. After the load test main_ has been moved from
  // and is empty, and resetting it then does nothing.
  void TearDown() override {
    main_.reset();
    shell_.reset();
  }

  // The reply frame's error text, or "" for a successful answer.
  std::string error_of(const std::string& cmd, const json& args) {
    // Blocks until the reply is there or the client gives up. The check after it is EXPECT and not
    // ASSERT because ASSERT cannot be used in a function that returns a value.
    auto reply = main_->invoke(cmd, args);
    EXPECT_TRUE(reply) << cmd << " was not answered";
    // A text that is neither "" nor a real error, so the caller's own comparison fails as well
    // instead of taking silence for success.
    if (!reply) return "<no answer>";
    return (*reply)["ok"].get<bool>() ? "" : (*reply)["error"].get<std::string>();
  }

  std::unique_ptr<shelltest::InProcessApp> shell_;
  // Declared after shell_, so that default destruction would also drop the client first.
  std::unique_ptr<testkit::PageClient> main_;
};

TEST_F(DispatcherTest, NamesAreMatchedExactly) {
  EXPECT_EQ(error_of("Quit_app", json::object()), "command Quit_app not found");
  // The trailing space is kept in the echoed name, hence the two spaces before "not found".
  // Trimming names anywhere on the way would break this.
  EXPECT_EQ(error_of("quit_app ", json::object()), "command quit_app  not found");
  EXPECT_EQ(error_of("QUIT_APP", json::object()), "command QUIT_APP not found");
  // None of them reached quit_app.
  EXPECT_FALSE(shell_->wait_exit(200ms));
}

TEST_F(DispatcherTest, EdgeCasesOfTheRowsReachTheBodyOrTheArgumentError) {
  struct Row {
    const char* cmd;
    json args;
    std::string want;  // the exact error, or "" for success
  };
  // A row that wants "Sign in to use Meetings." proves that decoding passed, since that answer
  // comes from the command and not from the decoder. Comparing it with its neighbours shows which
  // argument caused a refusal: index 3 gets through, while -1, 1.5 and a missing index do not.
  const std::vector<Row> rows = {
      // Decoded and run (a null microphone reads as left out): nobody is signed in.
      {"meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}}, "Sign in to use Meetings."},
      {"meeting_record_start",
       {{"systemAudio", true}, {"mode", "cloud"}, {"microphone", nullptr}},
       "Sign in to use Meetings."},
      {"meeting_record_start",
       {{"systemAudio", true}, {"mode", "cloud"}, {"microphone", 1}},
       "invalid argument \"microphone\" for command meeting_record_start: expected true or false, got 1"},
      {"meeting_set_action_done",
       {{"id", "m"}, {"index", -1}, {"done", true}},
       "invalid argument \"index\" for command meeting_set_action_done: expected a non-negative whole number, got -1"},
      {"meeting_set_action_done",
       {{"id", "m"}, {"index", 1.5}, {"done", true}},
       "invalid argument \"index\" for command meeting_set_action_done: expected a non-negative whole number, got 1.5"},
      // Decoded and run: nobody is signed in.
      {"meeting_set_action_done", {{"id", "m"}, {"index", 3}, {"done", true}}, "Sign in to use Meetings."},
      {"meeting_set_action_done",
       {{"id", "m"}, {"done", true}},
       "invalid argument \"index\" for command meeting_set_action_done: missing required key"},
      {"native_auth_begin_login",
       {{"provider", "github"}},
       "invalid argument \"provider\" for command native_auth_begin_login: expected one of \"google\", \"apple\", got "
       "\"github\""},
      {"update_account_gate",
       {{"config", {{"userId", "u"}, {"expiresAt", 1.5}}}},
       "invalid argument \"config\" for command update_account_gate: key \"expiresAt\": expected a whole number, got "
       "1.5"},
      {"arm_follow_up",
       {{"turns", {{{"role", "user"}, {"text", "hi"}}, {{"role", "system"}, {"text", "x"}}}}},
       "invalid argument \"turns\" for command arm_follow_up: item 1: key \"role\": expected one of \"user\", "
       "\"assistant\", got \"system\""},
      {"meeting_save_file", {{"bytes", "not a body"}}, "Couldn't make the file."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cmd + (" " + row.args.dump()));
    // The calls share one app and run in order, so a row that changed state could affect the rows
    // below it.
    EXPECT_EQ(error_of(row.cmd, row.args), row.want);
  }
  // Its first turn was valid and only item 1 was bad, so this also rules out arming with the part
  // of the list that decoded.
  EXPECT_FALSE(dictation::state(shell_->app()).follow_up.armed());  // the refused arm_follow_up ran nothing

  // The raw body reaches the body with its headers: the simulated save dialog cancels.
  auto raw = main_->invoke_raw("meeting_save_file", "transcript", {{"x-file-type", "txt"}, {"x-file-name", "Standup"}});
  ASSERT_TRUE(raw);
  // A cancelled dialog is a successful answer carrying false, not an error. The JSON call to the
  // same command in the table above fails instead, because it brings no raw body.
  EXPECT_EQ((*raw)["data"], false) << *raw;
  auto raw_to_json_command = main_->invoke_raw("record_dictation_mark", "{\"name\":\"x\"}", {});
  ASSERT_TRUE(raw_to_json_command);
  EXPECT_EQ((*raw_to_json_command)["error"],
            "invalid argument \"name\" for command record_dictation_mark: expected a JSON argument object, got a raw "
            "byte body");
}

// Walks one stored value through three calls: a full region sets it, a partial one is refused and
// changes nothing, and null clears it.
TEST_F(DispatcherTest, HitRegionIsReplacedEmptiedAndLeftAloneByABadRegion) {
  const json region = {{"x", 10}, {"y", 20}, {"width", 300}, {"height", 44}, {"viewportHeight", 120}};
  EXPECT_EQ(error_of("set_visualizer_hit_region", {{"region", region}}), "");
  // Field order is x, y, width, height, viewportHeight, matching the JSON above.
  const overlay::VisualizerHitRegion stored{10, 20, 300, 44, 120};
  EXPECT_EQ(overlay::state(shell_->app()).visualizer_hit_region(), stored);

  json partial = region;
  partial.erase("viewportHeight");
  EXPECT_EQ(error_of("set_visualizer_hit_region", {{"region", partial}}),
            "invalid argument \"region\" for command set_visualizer_hit_region: missing key \"viewportHeight\"");
  // Decoding fails before the command runs, so the region from the first call has to be intact,
  // not cleared or half replaced.
  EXPECT_EQ(overlay::state(shell_->app()).visualizer_hit_region(), stored);

  // Null is a valid argument here and means "no region", so the call succeeds and the stored value
  // becomes empty.
  EXPECT_EQ(error_of("set_visualizer_hit_region", {{"region", nullptr}}), "");
  EXPECT_EQ(overlay::state(shell_->app()).visualizer_hit_region(), std::nullopt);
}

TEST_F(DispatcherTest, TheOverlaysMarksLandOnTheCurrentDictationSession) {
  // A reference into the app's own state: marks sent over the bridge show up in it without
  // fetching it again.
  auto& timing = dictation::state(shell_->app()).timing;
  EXPECT_EQ(error_of("record_dictation_mark", {{"name", "ui_show_received"}}), "");  // no session: ignored
  timing.begin(41);
  // Starting 42 while 41 exists makes 42 the current session, and the marks that follow must go
  // there.
  timing.begin(42);
  // The name is normalised before it is stored: outer spaces and the "!" go, letters become lower
  // case and the inner space turns into an underscore, giving "ui_rendered".
  EXPECT_EQ(error_of("record_dictation_mark", {{"name", "  UI Rendered! "}}), "");
  // Nothing usable is left of this name, so no mark is added, yet the page still gets a success.
  EXPECT_EQ(error_of("record_dictation_mark", {{"name", "___"}}), "");
  std::vector<std::string> names;
  // Keeps the names and drops the times, which differ from run to run.
  for (const auto& [name, ms] : timing.marks_of(42)) names.push_back(name);
  // The first mark was not sent by the page: begin() records "hotkey_received" itself.
  EXPECT_EQ(names, (std::vector<std::string>{"hotkey_received", "ui_rendered"}));
  EXPECT_EQ(timing.marks_of(41).size(), 1u);  // only its own "hotkey_received"
}

TEST_F(DispatcherTest, FollowUpIsArmedByTheOverlayAndClearedAgain) {
  EXPECT_EQ(error_of("arm_follow_up",
                     {{"turns", {{{"role", "user"}, {"text", "Shorter"}}, {{"role", "assistant"}, {"text", "Done."}}}}}),
            "");
  // The reply has already been received, so the state can be read at once without polling.
  EXPECT_TRUE(dictation::state(shell_->app()).follow_up.armed());
  EXPECT_EQ(dictation::state(shell_->app()).follow_up.turns(),
            (std::vector<dictation::ConversationTurn>{{"user", "Shorter"}, {"assistant", "Done."}}));
  // Clearing must both disarm and forget the turns. The two are checked separately below, since
  // leftover turns could otherwise leak into a later follow-up.
  EXPECT_EQ(error_of("clear_follow_up", json::object()), "");
  EXPECT_FALSE(dictation::state(shell_->app()).follow_up.armed());
  EXPECT_TRUE(dictation::state(shell_->app()).follow_up.turns().empty());
}

TEST_F(DispatcherTest, QuitAppWithAnyArgumentsExitsWithZero) {
  // Uses send_invoke, which does not wait for a reply, because what matters here is the exit and
  // not an answer. The command declares none of these keys, so they must not get in its way.
  main_->send_invoke("quit_app", {{"whatever", {1, 2, 3}}, {"force", "yes"}});
  EXPECT_EQ(shell_->wait_exit(5s), 0);
}

// Several windows send many mixed calls at once: sync and async, good and bad
// arguments (async ones fail inside their task), unknown names, raw bodies.
// Every call is answered exactly once, with the answer its own arguments call for.
TEST_F(DispatcherTest, EveryCallIsAnsweredExactlyOnceUnderLoadFromSeveralWindows) {
  // One sort of call together with the answer it gets from a window that may use the command. When
  // raw is true, args is not used.
  struct Kind {
    std::string cmd;
    json args;
    bool raw = false;
    std::string want_error;  // "" for success
  };
  const std::vector<Kind> kinds = {
      {"record_dictation_mark", {{"name", "ui_rendered"}}, false, ""},
      {"speed_test_vpn_active", json::object(), false, ""},
      {"set_visualizer_hit_region", {{"region", 5}}, false,
       "invalid argument \"region\" for command set_visualizer_hit_region: expected an object, got 5"},
      {"meeting_waveform", {{"id", "0b0c"}}, false, "Sign in to use Meetings."},
      {"meeting_waveform", {{"id", 7}}, false,
       "invalid argument \"id\" for command meeting_waveform: expected a string, got 7"},
      {"native_auth_account_operation", {{"operation", "x"}}, false,
       "invalid argument \"body\" for command native_auth_account_operation: missing required key"},
      {"no_such_command", json::object(), false, "command no_such_command not found"},
      // The simulated save dialog cancels: a success answering false.
      {"meeting_save_file", json::object(), true, ""},
      {"meeting_save_file", json::object(), false, "Couldn't make the file."},
  };
  const auto table = ipc::command_table(shell::modules());
  // There are 9 kinds, so 180 calls send each kind 20 times per window. Keep it a multiple of 9 if
  // kinds are added or removed and an even spread is wanted.
  constexpr int CALLS_PER_WINDOW = 180;
  const std::vector<std::string> labels = {"main", "visualizer", "tray-popover"};
  std::vector<std::unique_ptr<testkit::PageClient>> pages;
  for (const auto& label : labels) {
    // The "main" page is already open from SetUp and is handed over here. From this point main_ is
    // null, so error_of must not be called in the rest of this test.
    pages.push_back(label == "main" ? std::move(main_) : shell_->page(label));
    ASSERT_TRUE(pages.back()) << label;
  }
  // Raw frames carry ids of their own, far from the ones send_invoke counts up.
  auto raw_frame = [](int64_t id, const std::string& cmd) {
    std::string header = json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"headers", {{"x-file-type", "txt"}}}}.dump();
    std::string frame(4, '\0');
    // The header length goes into bytes 2 and 3, high byte first: 300 would be 0x01 and 0x2C.
    // Bytes 0 and 1 stay zero, so this helper works only for headers shorter than 65536 bytes.
    frame[2] = static_cast<char>((header.size() >> 8) & 0xff);
    frame[3] = static_cast<char>(header.size() & 0xff);
    return frame + header + "hello";
  };
  // Sized before the threads start and never resized. Each thread appends only to its own inner
  // vector, so no lock is needed.
  std::vector<std::vector<std::pair<int64_t, size_t>>> sent(pages.size());  // (id, kind) per page
  std::vector<std::thread> senders;
  for (size_t p = 0; p < pages.size(); ++p) {
    // The index p is captured by value, because the loop changes it while earlier threads are
    // already running.
    senders.emplace_back([&, p] {
      for (int i = 0; i < CALLS_PER_WINDOW; ++i) {
        // Since 7 and 9 share no factor, any nine calls in a row hit each kind once: page 0 goes
        // 0, 7, 5, 3 and so on. Adding p makes each window start on a different kind, which mixes
        // the commands in flight.
        size_t k = (i * 7 + p) % kinds.size();
        if (kinds[k].raw) {
          // Unique within a page only. The other pages reuse the same numbers, which is fine
          // because replies are looked up per page.
          int64_t id = 1'000'000 + i;
          pages[p]->send_binary(raw_frame(id, kinds[k].cmd));
          sent[p].push_back({id, k});
        } else {
          sent[p].push_back({pages[p]->send_invoke(kinds[k].cmd, kinds[k].args), k});
        }
      }
    });
  }
  // Must come before sent is read, as the threads fill it without locking.
  for (auto& t : senders) t.join();

  for (size_t p = 0; p < pages.size(); ++p) {
    for (const auto& [id, k] : sent[p]) {
      // Looks the reply up by id, so answers may arrive in any order.
      auto reply = pages[p]->wait_reply(id, 10s);
      ASSERT_TRUE(reply) << labels[p] << " call " << id << " (" << kinds[k].cmd << ") was never answered";
      // A window other than "main" is refused what its pages do not use.
      std::string want = kinds[k].want_error;
      // A refusal replaces whatever the kind expects, including an argument error: the caller is
      // judged before its arguments are.
      if (auto refusal = ipc::refuse_caller(table, kinds[k].cmd, labels[p])) want = *refusal;
      if (want.empty()) {
        EXPECT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
      } else {
        EXPECT_EQ((*reply)["error"], want) << labels[p] << " " << kinds[k].cmd;
      }
    }
  }
  // A second answer would arrive right behind the first; give it the chance.
  std::this_thread::sleep_for(300ms);
  for (size_t p = 0; p < pages.size(); ++p) {
    // Waiting for a reply shows at least one answer. This count is what catches a call answered
    // twice.
    for (const auto& [id, k] : sent[p]) EXPECT_EQ(pages[p]->count_replies(id), 1u) << kinds[k].cmd;
  }
}

// ---- the mechanism with rows of its own: async bodies that succeed, defer or fail ----

// Inline rows run where the call is dispatched (the bridge's thread, in the
// program), answered before dispatch returns; they and Async rows start away
// from the main thread, Sync rows and unknown names do not.
TEST(DispatchMechanismTest, InlineRowsRunWhereTheyAreDispatchedAndOnlySyncRowsNeedTheMainThread) {
  // A small table of its own, with one row per way of running, keeps this test independent of the
  // program's commands.
  shelltest::InProcessApp shell;
  std::thread::id ran_on;
  CommandTable table({
      Command("inline_row", Run::Inline, {}, [&](const Call&) -> Answer {
        ran_on = std::this_thread::get_id();
        return json("here");
      }),
      Command("sync_row", Run::Sync, {}, [](const Call&) -> Answer { return json(nullptr); }),
      Command("async_row", Run::Async, {}, [](const Call&) -> Answer { return json(nullptr); }),
  });
  // The bridge relies on this answer to decide where a call begins. Unknown names report false
  // like Sync rows.
  EXPECT_TRUE(starts_off_main(table, "inline_row"));
  EXPECT_TRUE(starts_off_main(table, "async_row"));
  EXPECT_FALSE(starts_off_main(table, "sync_row"));
  EXPECT_FALSE(starts_off_main(table, "no_such_row"));

  std::optional<std::string> answer;
  std::thread bridge([&] {
    host::Invocation call;
    call.window = "main";
    call.command = "inline_row";
    // The return value says the name was found in the table, not that the command succeeded. The
    // responder receives the answer as JSON text.
    EXPECT_TRUE(dispatch(table, shell.app(), std::move(call), host::Responder([&](bool ok, std::string value) {
                           if (ok) answer = value;
                         })));
    // Can be checked right here without waiting or locking, because an inline body has finished on
    // this same thread by the time dispatch returns.
    EXPECT_EQ(ran_on, std::this_thread::get_id());
  });
  bridge.join();
  // The quotes are part of the expected value: the string "here" arrives as serialised JSON.
  EXPECT_EQ(answer, "\"here\"");
}

// Sends a mix of five cases from four threads and requires one answer to each call: an async
// success, an answer from another thread, a thrown exception, a reply dropped unused, and an
// argument error.
TEST(DispatchMechanismTest, AsyncAndDeferredBodiesAnswerOnceAndAFaultyBodyStillAnswers) {
  shelltest::InProcessApp shell;
  std::atomic<int> in_flight{0};
  std::atomic<int> overlapped{0};
  CommandTable table({
      Command("echo_later", Run::Async, {arg("n", t::unsigned_integer())},
              [&](const Call& call) -> Answer {
                // fetch_add returns the count from before, so a value above 0 means another body
                // is inside at this moment. One such sighting is enough to set the flag.
                if (in_flight.fetch_add(1) > 0) overlapped.store(1);
                // Sleeps 0 to 2 ms depending on n, to hold bodies open long enough to overlap and
                // to let them finish out of order.
                std::this_thread::sleep_for(std::chrono::milliseconds(call.uint("n") % 3));
                in_flight.fetch_sub(1);
                EXPECT_FALSE(host::on_main_thread());
                return json(call.uint("n") * 2);
              }),
      Command("from_the_pool", {arg("n", t::unsigned_integer())},
              [](Call call, Reply reply) {
                // Reads n and copies the reply into the task, because this body returns, and its
                // call is gone, before the task need have run.
                host::runtime::spawn_blocking([n = call.uint("n"), reply] { reply(json(n + 1)); });
              }),
      Command("faulty_body", Run::Async, {}, [](const Call&) -> Answer { throw std::runtime_error("boom"); }),
      Command("forgets_to_answer", {}, [](Call, Reply) {}),
  });

  // Each of the five cases gets 80 calls.
  constexpr int CALLS = 400;
  // The atomics make this type impossible to copy or move, so the vector is created at full size
  // and must not grow.
  struct Seen {
    std::atomic<int> answers{0};
    std::atomic<bool> ok{false};
    // Not atomic itself. It may be read only once answers is seen above zero.
    json value;
  };
  std::vector<Seen> seen(CALLS);
  std::vector<std::thread> callers;
  for (int w = 0; w < 4; ++w) {
    callers.emplace_back([&, w] {
      // Thread w takes every fourth index from w on. Four and five share no factor, so every
      // thread sends all five cases.
      for (int i = w; i < CALLS; i += 4) {
        host::Invocation call;
        call.window = "main";
        static const char* names[] = {"echo_later", "from_the_pool", "faulty_body", "forgets_to_answer", "echo_later"};
        call.command = names[i % 5];
        // Case 4 reuses echo_later with a string for n, so the same command is seen both
        // succeeding and failing in its arguments.
        call.args = i % 5 == 4 ? json{{"n", "not a number"}} : json{{"n", i}};
        host::Responder reply([&seen, i](bool ok, std::string value) {
          // Parsing needs valid JSON, so error texts have to arrive as JSON strings too, just like
          // the values of successful calls.
          seen[i].value = json::parse(value);
          seen[i].ok = ok;
          // Has to stay last. The main thread reads value and ok only after it sees this counter
          // rise, and that order makes the two earlier writes visible to it.
          seen[i].answers.fetch_add(1);
        });
        // True even for the calls with bad arguments or a throwing body, because their names are
        // known. Those failures come through the responder.
        EXPECT_TRUE(dispatch(table, shell.app(), std::move(call), reply));
      }
    });
  }
  // Joining shows only that every call was dispatched. Async and deferred answers can still be on
  // their way, hence the polling below.
  for (auto& t : callers) t.join();
  const auto until = std::chrono::steady_clock::now() + 10s;
  auto all_answered = [&] {
    for (auto& s : seen) {
      if (s.answers.load() == 0) return false;
    }
    return true;
  };
  while (!all_answered() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // Gives a second answer time to arrive, so that the exact count below means something.
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < CALLS; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(seen[i].answers.load(), 1);
    // Follows the order of the names array, with the index as the argument: call 10 must answer 20
    // from echo_later, and call 11 must answer 12 from from_the_pool.
    switch (i % 5) {
      case 0: EXPECT_EQ(seen[i].value, json(i * 2)); break;
      case 1: EXPECT_EQ(seen[i].value, json(i + 1)); break;
      // The page sees a general text naming the command, and the exception's own "boom" stays out
      // of it.
      case 2: EXPECT_EQ(seen[i].value, json("faulty_body failed unexpectedly.")); break;
      // Checks only that the answer is a failure and leaves its text open.
      case 3: EXPECT_FALSE(seen[i].ok.load()); break;
      case 4:
        EXPECT_EQ(seen[i].value, json("invalid argument \"n\" for command echo_later: expected a non-negative whole "
                                      "number, got a string"));
        break;
    }
  }
  // Guards the test itself: if async bodies ran one after another, the checks above would pass
  // without having tried any concurrency.
  EXPECT_EQ(overlapped.load(), 1) << "async bodies never ran side by side";
  // An unknown name is reported through the return value, which leaves it to whoever called
  // dispatch to answer the page.
  EXPECT_FALSE(dispatch(table, shell.app(), host::Invocation{"main", "unknown_here"}, host::Responder()));
}

}  // namespace
