// The paste path: what reaches the pasteboard for each kind of target, the
// timed key strokes and restore against a hand-moved clock, the restore that
// gives way to a newer copy, and the failures that stop a paste.
#include "text/paste.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/dev_log.h"
#include "platform/key_events.h"
#include "platform/sim/desktop_sim.h"
#include "support/manual_clock.h"
#include "support/sim_desktop.h"
#include "text/markdown.h"
#include "text/rich_clipboard.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::KeyStroke;
using platform::PasteboardItem;
namespace types = platform::pasteboard_type;
namespace paste = text::paste;
namespace rich_clipboard = text::rich_clipboard;

// Expected strokes are compared whole with what the simulated desktop posted. Both carry the
// Command flag and differ only in the last member, true for the press and false for the release.
const KeyStroke V_DOWN{platform::key_code::V, platform::key_flag::COMMAND, true};
const KeyStroke V_UP{platform::key_code::V, platform::key_flag::COMMAND, false};

// Moves the clock a millisecond at a time, as real time passes, so work
// scheduled by work that ran meanwhile runs at its own instant.
void pass(testkit::ManualClock& clock, std::chrono::milliseconds span) {
  for (auto i = 0ms; i < span; i += 1ms) clock.advance(1ms);
}

// The "dev-log" lines of the test's length.
class DevLog {
 public:
  // The sink holds a bare `this`, so the object must stay at one address and live for as long as
  // the sink is installed.
  DevLog() {
    host::set_dev_log_sink([this](const std::string& line) {
      // Appending and copying take the same lock, so a line logged from another thread can't
      // change the vector while `lines()` copies it.
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    });
  }
  // The destructor body runs before the members are destroyed, so the sink is gone before the
  // mutex and vector it uses.
  ~DevLog() { host::set_dev_log_sink(nullptr); }
  // Returns a copy, which the caller can walk after the lock is released.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  // Mutable because the const `lines()` has to lock it.
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Member order matters here. The clock comes first because the desktop is built on it, and `sim_`
// is a reference into the desktop, so both must exist before it. The log is declared last and is
// therefore destroyed first, which removes the sink while the rest still stands. gtest builds a
// new fixture for each test, so clock, pasteboard and turn start anew each time.
class PasteTest : public testing::Test {
 protected:
  std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  std::shared_ptr<platform::Desktop> desktop_ = testkit::sim_desktop(clock_);
  // One turn serves all the pastes a test makes through the fixture, which is how overlapping
  // pastes meet in the same object.
  std::shared_ptr<paste::PasteTurn> turn_ = std::make_shared<paste::PasteTurn>();
  platform::sim::SimDesktop& sim_ = testkit::sim(*desktop_);
  DevLog dev_log_;

  std::vector<KeyStroke> keys() const { return sim_.key_events().posted(); }
  // The pasteboard's recorded writes, as "clear" and "set <type> <text>" and "write <n> items".
  std::vector<std::string> writes() const {
    // Built from the simulator's call record. Calls by any other name are left out, and contents
    // put there by `take_by_other_application` don't show up as writes, so the last entry is the
    // last thing the paste code itself wrote.
    std::vector<std::string> out;
    for (const auto& call : sim_.calls("pasteboard")) {
      const auto name = call["call"].get<std::string>();
      if (name == "clear_contents") out.push_back("clear");
      if (name == "set_string") out.push_back("set " + call["type"].get<std::string>() + " " + call["text"].get<std::string>());
      if (name == "write_items") out.push_back("write " + std::to_string(call["items"].size()) + " items");
    }
    return out;
  }
};

// Timeline checked here, counted from the inject call: writes at 0 ms, key down at 15 ms, key up 8
// ms later at 23 ms, restore 500 ms after that at 523 ms.
TEST_F(PasteTest, TypesCommandVAfterTheWritesAndRestoresEveryTypeHalfASecondLater) {
  // Two types on one item, so a restore that brought back only the plain text would fail the
  // comparison with `before`.
  sim_.pasteboard().take_by_other_application({{std::string(types::PLAIN_TEXT), "orig"}, {std::string(types::HTML), "<b>o</b>"}});
  const auto before = sim_.pasteboard().items();
  sim_.workspace().set_frontmost(platform::RunningApplication{"Notes", "com.apple.Notes", 700});
  // The three hooks append to one list, which checks their order as well as the fact that each ran
  // once.
  std::vector<std::string> outcomes;
  paste::PasteHooks hooks;
  hooks.clipboard_written = [&] { outcomes.push_back("written"); };
  hooks.keys_posted = [&](const common::Status& st) { outcomes.push_back(st ? "keys" : "keys failed"); };
  hooks.finished = [&](bool restored) { outcomes.push_back(restored ? "restored" : "kept"); };

  // The clipboard is written before this call returns; the key strokes and the restore wait for
  // the clock. That is why only "written" is in the list before the first advance.
  ASSERT_TRUE(paste::inject_text_with_saved_clipboard(desktop_, turn_, "hi", std::nullopt, hooks));
  EXPECT_EQ(writes(), (std::vector<std::string>{"clear", "set public.utf8-plain-text hi"}));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"written"}));

  // Each step happens at its instant and not a millisecond before.
  clock_->advance(14ms);
  EXPECT_TRUE(keys().empty());
  clock_->advance(1ms);
  EXPECT_EQ(keys(), (std::vector<KeyStroke>{V_DOWN}));
  clock_->advance(7ms);
  EXPECT_EQ(keys(), (std::vector<KeyStroke>{V_DOWN}));
  clock_->advance(1ms);
  EXPECT_EQ(keys(), (std::vector<KeyStroke>{V_DOWN, V_UP}));
  // 23 + 499 = 522 ms, the last instant at which the target can still read the pasted text.
  clock_->advance(499ms);
  EXPECT_EQ(sim_.pasteboard().string_for_type(types::PLAIN_TEXT), "hi");
  clock_->advance(1ms);
  EXPECT_EQ(sim_.pasteboard().items(), before);
  // The restore hands the saved contents over in a single write; the one item carries both the
  // plain text and the HTML.
  EXPECT_EQ(writes().back(), "write 1 items");
  EXPECT_EQ(outcomes, (std::vector<std::string>{"written", "keys", "restored"}));

  // The 23ms in the third line is 15 + 8 as measured on the manual clock. The whole list is
  // compared, so an extra log line fails the test too.
  EXPECT_EQ(dev_log_.lines(), (std::vector<std::string>{
                                  "[Paste] Targeting active app: Notes",
                                  "[Paste] \u2713 Clipboard populated.",
                                  "[Paste] \u2713 Cmd+V posted via CGEvent in 23ms.",
                                  "[Paste] \u2713 Clipboard restored.",
                              }));
  // What a person dictates must not reach the log. The check is a plain substring search, so any
  // text or application name chosen for this test must keep "hi" out of the expected lines.
  for (const auto& line : dev_log_.lines()) EXPECT_EQ(line.find("hi"), std::string::npos) << "pasted text logged";
}

TEST_F(PasteTest, TheSuccessLineReportsTheTimeThatReallyPassed) {
  ASSERT_TRUE(paste::inject_text_with_saved_clipboard(desktop_, turn_, "hi", std::nullopt));
  // One big jump on purpose, where `pass` would hit 15 ms exactly. The key down runs with the
  // clock already at 40 ms and the key up follows 8 ms later, giving 48; a figure added up from
  // the planned delays would still say 23.
  clock_->advance(40ms);  // the timer ran late
  clock_->advance(8ms);
  // Index 2 follows the target line and the "Clipboard populated" line.
  EXPECT_EQ(dev_log_.lines()[2], "[Paste] \u2713 Cmd+V posted via CGEvent in 48ms.");
}

TEST_F(PasteTest, EveryItemAndTypeComesBackAndACallersSnapshotWinsOverTheCurrentContents) {
  // Two items, the first with two types, so both the grouping and the order have to survive. The
  // explicit length 8 keeps the bytes from the NUL onward; built from the bare literal, the string
  // would stop after six bytes and binary data would go untested.
  const std::vector<PasteboardItem> picture_and_text{
      {{{"public.png", std::string("\x89PNG\r\n\0\x01", 8)}, {"public.tiff", "II*"}}},
      {{{std::string(types::PLAIN_TEXT), "caption"}}},
  };
  sim_.pasteboard().take_items_by_other_application(picture_and_text);
  ASSERT_TRUE(paste::inject_text_with_saved_clipboard(desktop_, turn_, "one", std::nullopt));
  // 600 ms is comfortably past the restore at 523 ms.
  pass(*clock_, 600ms);
  EXPECT_EQ(sim_.pasteboard().items(), picture_and_text);

  // A snapshot taken earlier by the caller is the one given back.
  const rich_clipboard::ClipboardSnapshot earlier{{{{{std::string(types::PLAIN_TEXT), "before the selection copy"}}}}};
  // The current contents differ from `earlier`, so a paste that ignored the caller's snapshot and
  // saved for itself would give back "the selection".
  sim_.pasteboard().take_by_other_application({{std::string(types::PLAIN_TEXT), "the selection"}});
  ASSERT_TRUE(paste::inject_text_with_saved_clipboard(desktop_, turn_, "two", earlier));
  pass(*clock_, 600ms);
  EXPECT_EQ(sim_.pasteboard().items(), earlier.items);

  // An empty pasteboard stays empty.
  sim_.pasteboard().take_items_by_other_application({});
  // With nothing to save, the restore still has work to do: "three" must be gone afterwards, not
  // left behind because the snapshot had no items.
  ASSERT_TRUE(paste::inject_text_with_saved_clipboard(desktop_, turn_, "three", std::nullopt));
  pass(*clock_, 600ms);
  EXPECT_TRUE(sim_.pasteboard().items().empty());
}

TEST_F(PasteTest, ACopyMadeDuringThePasteIsKept) {
  sim_.pasteboard().take_by_other_application({{std::string(types::PLAIN_TEXT), "orig"}});
  // Starts as true so that only a `finished(false)` call can change it. If the hook never ran, the
  // check at the end would fail.
  bool restored = true;
  paste::PasteHooks hooks;
  hooks.finished = [&](bool r) { restored = r; };
  ASSERT_TRUE(paste::inject_text_with_saved_clipboard(desktop_, turn_, "hi", std::nullopt, hooks));
  // After the keys at 23 ms and well before the restore at 523 ms, which is the window in which a
  // person's own copy has to win.
  pass(*clock_, 100ms);
  sim_.pasteboard().take_by_other_application({{std::string(types::PLAIN_TEXT), "copied by the user"}});
  pass(*clock_, 500ms);
  EXPECT_EQ(sim_.pasteboard().string_for_type(types::PLAIN_TEXT), "copied by the user");
  EXPECT_FALSE(restored);
  EXPECT_EQ(writes().back(), "set public.utf8-plain-text hi") << "nothing written after our own write";
}

// Dictations in quick succession: the second paste starts while the first
// has yet to give the clipboard back. What the second saves, and what is left
// at the end, is what the person had, never the first dictation's text; and
// the first's give-back never lands on the second's text before its keys.
TEST_F(PasteTest, APasteStartedBeforeTheLastGaveBackSavesWhatThePersonHad) {
  sim_.pasteboard().take_by_other_application({{std::string(types::PLAIN_TEXT), "orig"}});
  std::vector<std::string> finished;
  // The returned hook outlives the `name` argument, so it captures the name by copy. It captures
  // `finished` by reference, and that vector stays alive for the whole test.
  const auto hooks = [&](const std::string& name) {
    paste::PasteHooks h;
    h.finished = [&finished, name](bool restored) { finished.push_back(name + (restored ? " restored" : " kept")); };
    return h;
  };
  ASSERT_TRUE(paste::inject_text_with_saved_clipboard(desktop_, turn_, "one", std::nullopt, hooks("one")));
  // The first paste has sent its keys by now, but its restore is still 223 ms away.
  pass(*clock_, 300ms);
  ASSERT_TRUE(paste::inject_text_with_saved_clipboard(desktop_, turn_, "two", std::nullopt, hooks("two")));
  // The clock has not moved since the second call, so the first restore must have run inside that
  // call and not from its timer.
  EXPECT_EQ(finished, std::vector<std::string>{"one restored"}) << "the first gave back before the second saved";
  // Through the first's own restore time and the second's keys, "two" is what a paste takes.
  for (int i = 0; i < 400; ++i) {
    // The 400 steps take in the second paste's keys at 15 and 23 ms and the moment, 223 ms in,
    // when the first restore was originally due. They stop before the second's own restore at 523
    // ms. Checking every millisecond would catch even a brief overwrite.
    clock_->advance(1ms);
    ASSERT_EQ(sim_.pasteboard().string_for_type(types::PLAIN_TEXT), "two") << "at " << i << " ms";
  }
  EXPECT_EQ(keys(), (std::vector<KeyStroke>{V_DOWN, V_UP, V_DOWN, V_UP}));
  pass(*clock_, 200ms);
  // Getting "orig" back shows what the second paste saved. Had it saved before the first gave
  // back, this would read "one".
  EXPECT_EQ(sim_.pasteboard().string_for_type(types::PLAIN_TEXT), "orig");
  EXPECT_EQ(finished, (std::vector<std::string>{"one restored", "two restored"}));

  // A delayed give-back that a paste overtakes comes first too.
  const rich_clipboard::ClipboardSnapshot saved{{{{{std::string(types::PLAIN_TEXT), "saved"}}}}};
  sim_.pasteboard().take_by_other_application({{std::string(types::PLAIN_TEXT), "selection"}});
  // This give-back would be due in 40 ms, but the clock doesn't move before the next paste starts.
  paste::restore_after_delay(desktop_, turn_, saved);
  // With no snapshot passed in, the paste saves whatever is current. It ends up giving back
  // "saved", so the pending give-back must have been carried out before the saving.
  ASSERT_TRUE(paste::inject_text_with_saved_clipboard(desktop_, turn_, "three", std::nullopt));
  pass(*clock_, 100ms);
  // At 100 ms the 40 ms delay is long over, and the overtaken give-back has not landed on the new
  // text.
  EXPECT_EQ(sim_.pasteboard().string_for_type(types::PLAIN_TEXT), "three");
  pass(*clock_, 500ms);
  EXPECT_EQ(sim_.pasteboard().items(), saved.items);
}

TEST_F(PasteTest, ARefusedWriteTypesNothingAndIsReportedAsAFailure) {
  sim_.pasteboard().take_by_other_application({{std::string(types::PLAIN_TEXT), "orig"}, {std::string(types::HTML), "<i>orig</i>"}});
  sim_.pasteboard().refuse_type(types::PLAIN_TEXT, true);
  // One flag for all three hooks: on a refused write the caller learns of the failure from the
  // returned status alone.
  bool any_hook = false;
  paste::PasteHooks hooks;
  hooks.clipboard_written = [&] { any_hook = true; };
  hooks.keys_posted = [&](const common::Status&) { any_hook = true; };
  hooks.finished = [&](bool) { any_hook = true; };

  const auto text = paste::inject_text_with_saved_clipboard(desktop_, turn_, "hi", std::nullopt, hooks);
  // No document, only text, so the payload route meets the same refused type as the plain text
  // route.
  text::rich_text::PastePayload payload{"hi", std::nullopt};
  const auto rich = paste::inject_paste_payload_with_saved_clipboard(desktop_, turn_, payload, "TextEdit", std::nullopt, hooks);
  // Long enough for anything wrongly scheduled to run, so the checks on keys and hooks below mean
  // something.
  pass(*clock_, 2s);

  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "NSPasteboard rejected type public.utf8-plain-text");
  ASSERT_FALSE(rich);
  EXPECT_TRUE(keys().empty());
  EXPECT_FALSE(any_hook);
  // Neither failed call leaves a timer behind.
  EXPECT_EQ(clock_->pending(), 0u);
  // The writes cleared the pasteboard before they were refused: what it held
  // (of the types it takes) is back.
  EXPECT_EQ(sim_.pasteboard().string_for_type(types::HTML), std::optional<std::string>("<i>orig</i>"));
  // Indexes 1 and 3 are the failures of the text call and the payload call, each preceded by one
  // other line.
  const auto lines = dev_log_.lines();
  EXPECT_EQ(lines[1], "[Paste] \u2717 Failed to set clipboard text: NSPasteboard rejected type public.utf8-plain-text");
  EXPECT_EQ(lines[3],
            "[Paste] \u2717 Failed to populate clipboard payload: NSPasteboard rejected type public.utf8-plain-text");
}

TEST_F(PasteTest, KeyFailuresAreReportedAndTheRestoreStillHappens) {
  struct Row {
    // The stage at which the simulated key events fail, and the strokes that had already gone out
    // by then.
    std::string fail_at;
    std::vector<KeyStroke> posted;
    std::string reason;
  };
  // Only a failure at the key up leaves a stroke behind, because the key down was posted 8 ms
  // earlier. The other two stop the paste before any stroke.
  const std::vector<Row> rows{
      {"CGEventSource", {}, "CGEvent failed (CGEventSource)"},
      {"keydown alloc", {}, "CGEvent failed (keydown alloc)"},
      {"keyup alloc", {V_DOWN}, "CGEvent failed (keyup alloc)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fail_at);
    // Each row gets its own clock, desktop and turn, so strokes and pending restores can't carry
    // over from the row before.
    auto clock = std::make_shared<testkit::ManualClock>();
    auto desktop = testkit::sim_desktop(clock);
    auto& sim = testkit::sim(*desktop);
    sim.pasteboard().take_by_other_application({{std::string(types::PLAIN_TEXT), "orig"}});
    sim.key_events().fail_at(row.fail_at);
    // The optional tells a hook that never ran from one that ran with a failure.
    std::optional<common::Status> keys;
    paste::PasteHooks hooks;
    hooks.keys_posted = [&](const common::Status& st) { keys = st; };
    // The call itself succeeds, since the clipboard was written. A key failure comes later and is
    // reported only through `keys_posted`.
    ASSERT_TRUE(paste::inject_text_with_saved_clipboard(desktop, std::make_shared<paste::PasteTurn>(), "hi", std::nullopt, hooks));
    pass(*clock, 600ms);
    ASSERT_TRUE(keys.has_value());
    ASSERT_FALSE(*keys);
    EXPECT_EQ(keys->error().message, row.reason);
    EXPECT_EQ(sim.key_events().posted(), row.posted);
    EXPECT_EQ(sim.pasteboard().string_for_type(types::PLAIN_TEXT), "orig");
  }
}

TEST(PastePayload, WhatEachKindOfTargetReceives) {
  // A paragraph and a list, so two blocks. The check below stops the test early if the parser
  // splits the text differently, as every expected string relies on it.
  const auto two_blocks = text::markdown::markdown_to_document("Groceries\n\n- milk\n- eggs");
  ASSERT_EQ(two_blocks.blocks.size(), 2u);
  struct Row {
    std::string target;
    text::rich_text::PastePayload payload;
    std::vector<std::string> types;
    std::string plain;
  };
  const std::string rich_plain = "Groceries\n\n\u2022 milk\n\u2022 eggs";
  // The first six rows send one document to different targets. Four get all three types; the code
  // editor and the terminal get plain text only, and just the terminal has its bullets turned into
  // dashes. The last four start from plain text: dashes again for the terminal, unchanged for
  // TextEdit, empty for blank text, and the given text when the document has no blocks.
  const std::vector<Row> rows{
      {"TextEdit", {"", two_blocks}, {"public.utf8-plain-text", "public.html", "public.rtf"}, rich_plain},
      {"Mail", {"", two_blocks}, {"public.utf8-plain-text", "public.html", "public.rtf"}, rich_plain},
      {"Safari", {"", two_blocks}, {"public.utf8-plain-text", "public.html", "public.rtf"}, rich_plain},
      {"Unknown App", {"", two_blocks}, {"public.utf8-plain-text", "public.html", "public.rtf"}, rich_plain},
      {"Visual Studio Code", {"", two_blocks}, {"public.utf8-plain-text"}, rich_plain},
      {"iTerm2", {"", two_blocks}, {"public.utf8-plain-text"}, "Groceries\n\n- milk\n- eggs"},
      {"Terminal", {"\u2022 a\n\u2022 b", std::nullopt}, {"public.utf8-plain-text"}, "- a\n- b"},
      {"TextEdit", {"\u2022 a\n\u2022 b", std::nullopt}, {"public.utf8-plain-text"}, "\u2022 a\n\u2022 b"},
      {"TextEdit", {"  ", std::nullopt}, {"public.utf8-plain-text"}, ""},
      {"TextEdit", {"own text", text::rich_text::PasteDocument{}}, {"public.utf8-plain-text"}, "own text"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target + " <- " + row.plain);
    auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
    auto& pasteboard = desktop->pasteboard();
    // A leftover RTF entry is planted first. A payload written without clearing would leave it
    // among the types, and a target that prefers RTF would paste the old text.
    pasteboard.clear_contents();
    (void)pasteboard.set_string("stale", types::RTF);
    ASSERT_TRUE(text::rich_clipboard::write_paste_payload(pasteboard, row.payload, row.target));
    EXPECT_EQ(pasteboard.types(), row.types);
    EXPECT_EQ(pasteboard.string_for_type(types::PLAIN_TEXT), row.plain);
    // Rows with three types are exactly those with a filled document, so reading
    // `payload.document` here is valid; the plain rows may have none.
    if (row.types.size() == 3) {
      EXPECT_EQ(pasteboard.string_for_type(types::HTML), row.payload.document->render_html());
      EXPECT_EQ(pasteboard.string_for_type(types::RTF), row.payload.document->render_rtf(row.target));
    }
  }
}

TEST(PasteTarget, TheFrontmostApplicationsName) {
  struct Row {
    std::optional<platform::RunningApplication> front;
    std::string name;
  };
  // The name is trimmed at both ends, line feed included. A name that is blank after trimming
  // gives the same fallback as having no frontmost application.
  const std::vector<Row> rows{
      {platform::RunningApplication{"  Slack \n", "com.tinyspeck.slackmacgap", 90}, "Slack"},
      {platform::RunningApplication{" ", "com.example.blank", 91}, "Unknown App"},
      {std::nullopt, "Unknown App"},
  };
  for (const auto& row : rows) {
    auto desktop = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
    testkit::sim(*desktop).workspace().set_frontmost(row.front);
    EXPECT_EQ(paste::get_active_app_name(desktop->workspace()), row.name);
  }
}

TEST_F(PasteTest, ADelayedRestoreGivesTheSnapshotBackAfterFortyMilliseconds) {
  const rich_clipboard::ClipboardSnapshot saved{{{{{std::string(types::PLAIN_TEXT), "saved"}}}}};
  // The current contents differ from the snapshot, so the moment of the restore can be seen: still
  // "selection" at 39 ms, replaced at 40.
  sim_.pasteboard().take_by_other_application({{std::string(types::PLAIN_TEXT), "selection"}});
  paste::restore_after_delay(desktop_, turn_, saved);
  clock_->advance(39ms);
  EXPECT_EQ(sim_.pasteboard().string_for_type(types::PLAIN_TEXT), "selection");
  clock_->advance(1ms);
  EXPECT_EQ(sim_.pasteboard().items(), saved.items);
}

}  // namespace
