// The Assistant hotkey in the assembled application: the spoken instruction
// with the selection it copied goes to the loopback Assistant; a paste reply
// is pasted as rich text where a text field has the focus and shown as an
// answer where none has; an answer can be followed up; whatever the session
// delivers (a paste, an answer, nothing, a failure), the user's clipboard
// comes back.
#include "road_support.h"

#include <functional>

#include "assistant/command_mode.h"

namespace {

using namespace roadtest;

// The focused control: a text area (editable) or static text (not).
void focus(RoadRig& rig, const std::string& role) {
  auto& ax = rig.sim().accessibility();
  ax.set_system_wide({{{"AXFocusedUIElement", platform::AXElement{"focused"}}}});
  ax.set_element("focused", {{{"AXRole", role}}});
}

struct PasteOrAnswerCase {
  const char* name;
  std::string role;
  bool pasted;
};

class RoadAssistantTest : public ::testing::TestWithParam<PasteOrAnswerCase> {};

TEST_P(RoadAssistantTest, APasteReplyIsPastedIntoATextFieldAndShownElsewhere) {
  const auto& c = GetParam();
  RoadRig rig;
  rig.speech().set_script(RoadRig::says("make it a greeting"));
  rig.sim().pasteboard().take_by_other_application({{"public.utf8-plain-text", "what the user had copied"}});
  rig.cloud().enqueue_assistant_paste("**Dear Sam,** thanks.");
  focus(rig, c.role);
  rig.sim().key_events().set_selection("hi sam");
  rig.dictate(HotkeyKind::Command);
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));

  EXPECT_EQ(rig.seen("start-recording").at(0).payload,
            (json{{"command", true}, {"follow_up", false}, {"session_id", 1}, {"translate_to", nullptr}}));
  const auto requests = rig.cloud().assistant_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["selection"], "hi sam");
  EXPECT_EQ(requests[0]["instruction"], "make it a greeting");
  EXPECT_TRUE(rig.cleanup_bodies().empty());  // an instruction is not cleaned up
  const auto working = rig.seen("command-mode-working");
  ASSERT_GE(working.size(), 2u);
  EXPECT_EQ(working[0].payload,
            (json{{"active", true}, {"message", "Working on it..."}, {"question", "make it a greeting"}}));
  EXPECT_EQ(working[1].payload, (json{{"active", false}}));

  if (c.pasted) {
    const auto pasted = rig.seen("command-mode-pasted");
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0].payload["app"], TARGET_APP);
    EXPECT_EQ(pasted[0].payload["text"], "Dear Sam, thanks.");
    EXPECT_TRUE(rig.seen("command-mode-answer").empty());
    EXPECT_TRUE(testkit::eventually([&] { return rig.pastes_typed() == 1; }, 5s));
    // Rich: the HTML rendering went onto the pasteboard with the plain text.
    bool html = false;
    for (const auto& call : rig.sim().calls("pasteboard")) {
      if (call.dump().find("public.html") != std::string::npos) html = true;
    }
    EXPECT_TRUE(html);
    // Half a second later the user's own pasteboard is back.
    EXPECT_TRUE(testkit::eventually(
        [&] { return rig.pasteboard_text() == std::optional<std::string>("what the user had copied"); }, 5s));
  } else {
    EXPECT_TRUE(rig.seen("command-mode-pasted").empty());
    EXPECT_EQ(rig.pastes_typed(), 0u);
    EXPECT_EQ(rig.seen("command-mode-answer"),
              (std::vector<Seen>{{"command-mode-answer", {{"allow_follow_up", true},
                                                          {"cards", json::array()},
                                                          {"citations", json::array()},
                                                          {"mode", "initial"},
                                                          {"source_url", nullptr},
                                                          {"text", "**Dear Sam,** thanks."}}}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Focus, RoadAssistantTest,
                         ::testing::Values(PasteOrAnswerCase{"text_area", "AXTextArea", true},
                                           PasteOrAnswerCase{"static_text", "AXStaticText", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pasteboard refuses the reply's text: nothing is typed, the request is
// offered for copying, and what the user had copied before the press is back.
TEST(RoadAssistantTest, ARefusedPasteGivesTheClipboardBack) {
  RoadRig rig;
  rig.speech().set_script(RoadRig::says("make it a greeting"));
  rig.sim().pasteboard().take_by_other_application({{"public.html", "<b>what the user had copied</b>"}});
  rig.cloud().enqueue_assistant_paste("**Dear Sam,** thanks.");
  focus(rig, "AXTextArea");
  rig.sim().key_events().set_selection("hi sam");
  const size_t before = rig.connections();
  rig.press(HotkeyKind::Command);
  ASSERT_TRUE(rig.wait_for_audio(before + 1));
  rig.sim().pasteboard().refuse_type("public.utf8-plain-text", true);
  rig.release();
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  EXPECT_TRUE(rig.seen("command-mode-pasted").empty());
  EXPECT_EQ(rig.seen("speech-recovery").size(), 1u);
  EXPECT_EQ(rig.pastes_typed(), 0u);
  EXPECT_TRUE(testkit::eventually(
      [&] {
        return rig.sim().pasteboard().string_for_type("public.html") ==
               std::optional<std::string>("<b>what the user had copied</b>");
      },
      5s));
}

// Whatever the Assistant's session delivers, the pasteboard the press copied
// the selection over (plain text and HTML) is the user's again afterwards;
// so it is when the copy found no selection or could not be typed.
struct ClipboardBackCase {
  const char* name;
  std::string instruction;  // "": the service commits nothing, and the wait for the words times out
  std::function<void(testkit::CloudApi&)> reply;
  std::string focused_role;
  const char* delivered;  // the event that shows the outcome, or nothing
  std::optional<std::string> selection = "hi sam";  // the frontmost application's; nothing: none
  const char* keys_fail = nullptr;                  // the key events' failing step, from the press on
  std::string copied = "hi sam";                    // the selection the Assistant is sent
};

void PrintTo(const ClipboardBackCase& c, std::ostream* os) { *os << c.name; }

class RoadAssistantClipboardTest : public ::testing::TestWithParam<ClipboardBackCase> {};

TEST_P(RoadAssistantClipboardTest, TheClipboardTheSelectionWasCopiedOverComesBack) {
  const auto& c = GetParam();
  // A short wait for the words only where none come: elsewhere a loaded
  // machine may take longer than that to commit them.
  RoadRig rig(c.instruction.empty() ? json{{"asrFinalizeTimeoutMs", 250}} : json::object());
  testkit::SpeechScript script;
  script.on_open = {testkit::SpeechStep::session_started()};
  if (!c.instruction.empty()) script.on_final_commit = {testkit::SpeechStep::committed(c.instruction)};
  rig.speech().set_script(script);
  const std::vector<std::pair<std::string, std::string>> before = {{"public.utf8-plain-text", "keep"},
                                                                   {"public.html", "<b>keep</b>"}};
  rig.sim().pasteboard().take_by_other_application(before);
  if (c.reply) c.reply(rig.cloud());
  focus(rig, c.focused_role);
  rig.sim().key_events().set_selection(c.selection);
  if (c.keys_fail != nullptr) rig.sim().key_events().fail_at(c.keys_fail);
  rig.dictate(HotkeyKind::Command);
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  if (c.delivered != nullptr) {
    EXPECT_EQ(rig.seen(c.delivered).size(), 1u) << c.delivered;
  }
  if (c.reply) {
    const auto requests = rig.cloud().assistant_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["selection"], c.copied);  // what the copy put over the user's pasteboard
  }
  EXPECT_TRUE(testkit::eventually(
      [&] {
        auto& pasteboard = rig.sim().pasteboard();
        return pasteboard.string_for_type("public.utf8-plain-text") == std::optional<std::string>("keep") &&
               pasteboard.string_for_type("public.html") == std::optional<std::string>("<b>keep</b>");
      },
      5s))
      << "plain: " << rig.sim().pasteboard().string_for_type("public.utf8-plain-text").value_or("(none)")
      << " html: " << rig.sim().pasteboard().string_for_type("public.html").value_or("(none)");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RoadAssistantClipboardTest,
    ::testing::Values(
        ClipboardBackCase{"pasted", "make it a greeting",
                          [](testkit::CloudApi& cloud) { cloud.enqueue_assistant_paste("**Dear Sam,** thanks."); },
                          "AXTextArea", "command-mode-pasted"},
        ClipboardBackCase{"shown_card", "what is this",
                          [](testkit::CloudApi& cloud) {
                            cloud.enqueue_assistant_answer(
                                "A notice.", json::array(),
                                json::array({{{"type", "notice"}, {"title", "T"}, {"body", "B"}}}));
                          },
                          "AXTextArea", "command-mode-answer"},
        ClipboardBackCase{"shown_text", "what is this",
                          [](testkit::CloudApi& cloud) { cloud.enqueue_assistant_answer("It is a greeting."); },
                          "AXTextArea", "command-mode-answer"},
        ClipboardBackCase{"shown_paste_without_a_text_field", "make it a greeting",
                          [](testkit::CloudApi& cloud) { cloud.enqueue_assistant_paste("**Dear Sam,** thanks."); },
                          "AXStaticText", "command-mode-answer"},
        ClipboardBackCase{"speed_test_card", "run a speed test", nullptr, "AXTextArea", "command-mode-answer"},
        ClipboardBackCase{"words_timed_out", "", nullptr, "AXTextArea", nullptr},
        ClipboardBackCase{"error", "make it a greeting",
                          [](testkit::CloudApi& cloud) {
                            cloud.enqueue_assistant_reply(testkit::ScriptedReply::json(500, {{"error", "boom"}}));
                          },
                          "AXTextArea", "speech-recovery"},
        ClipboardBackCase{"no_selection", "what is this",
                          [](testkit::CloudApi& cloud) { cloud.enqueue_assistant_answer("Nothing is selected."); },
                          "AXTextArea", "command-mode-answer", std::nullopt, nullptr, ""},
        ClipboardBackCase{"copy_keys_refused", "what is this",
                          [](testkit::CloudApi& cloud) { cloud.enqueue_assistant_answer("Nothing was copied."); },
                          "AXTextArea", "command-mode-answer", "hi sam", "CGEventSource", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoadAssistantFollowUpTest, AnArmedFollowUpContinuesTheConversationWithoutACopy) {
  RoadRig rig;
  rig.speech().set_script(RoadRig::says("what is the weather"));
  rig.cloud().enqueue_assistant_answer("It is sunny.", json::array({{{"url", "https://a.example"}, {"title", "A"}}}));
  rig.dictate(HotkeyKind::Command);
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 1}}));
  const auto answer = rig.seen("command-mode-answer");
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].payload["mode"], "initial");
  EXPECT_EQ(answer[0].payload["allow_follow_up"], true);
  EXPECT_EQ(answer[0].payload["text"], "It is sunny.");
  EXPECT_EQ(answer[0].payload["citations"], json::array({{{"title", "A"}, {"url", "https://a.example"}}}));

  auto page = rig.shell().page("main");
  ASSERT_TRUE(page);
  const json turns = json::array({{{"role", "user"}, {"text", "what is the weather"}},
                                  {{"role", "assistant"}, {"text", "It is sunny."}}});
  auto armed = page->invoke("arm_follow_up", {{"turns", turns}});
  ASSERT_TRUE(armed && (*armed)["ok"].get<bool>()) << (armed ? armed->dump() : "no reply");

  rig.speech().set_script(RoadRig::says("and tomorrow"));
  rig.cloud().enqueue_assistant_answer("Rain.");
  const size_t pasteboard_writes = rig.sim().calls("pasteboard").size();
  rig.dictate(HotkeyKind::Command);
  ASSERT_TRUE(rig.wait_for("paste-complete", {{"session_id", 2}}));
  EXPECT_EQ(rig.seen("start-recording").at(1).payload,
            (json{{"command", true}, {"follow_up", true}, {"session_id", 2}, {"translate_to", nullptr}}));
  // No selection copy: the pasteboard was not touched for session 2.
  for (size_t i = pasteboard_writes; i < rig.sim().calls("pasteboard").size(); ++i) {
    EXPECT_EQ(rig.sim().calls("pasteboard")[i].dump().find("SENTINEL"), std::string::npos);
  }
  const auto requests = rig.cloud().assistant_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["instruction"], "and tomorrow");
  EXPECT_EQ(requests[1]["selection"], "");
  EXPECT_EQ(requests[1]["priorTurns"], turns);
  EXPECT_EQ(requests[1]["kind"], "followUp");
  EXPECT_EQ(rig.seen("command-mode-answer").at(1).payload["mode"], "follow_up");
}

}  // namespace
