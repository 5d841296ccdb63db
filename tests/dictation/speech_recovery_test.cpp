// Speech recovery in the assembled application: what an offer keeps and
// shows, which session's copy works, and what clears the offer.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "account/account_gate.h"
#include "dictation/dictation_state.h"
#include "dictation/speech_recovery.h"
#include "history/recent.h"
#include "ipc/module.h"
#include "shell/events.h"
#include "shell/shell_harness.h"

namespace {

using namespace std::chrono_literals;
using dictation::HotkeyKind;
using nlohmann::json;

// Runs the tests against a whole application from the shell harness. Two event names are listened
// to, and each event is stored as its name, a space and its JSON text, so a test can compare order
// and content in one go. The list is written and read under one mutex.
class SpeechRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"speech-recovery", "offline-notice"}) {
      // `name` is captured by value because the loop variable moves on, while the listener is
      // called later.
      shell_.app().listen(name, [this, name](const json& payload) {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(std::string(name) + " " + payload.dump());
      });
    }
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  // Starts session `id` (the cells only: no capture is plugged in here).
  void start_session() {
    auto& s = dictation::state(shell_.app()).session;
    s.set_hooks({});
    // A full press and release, so each call moves on to a new session: the first call in a test
    // gives session 1, the next session 2.
    dictation::handle_hotkey_pressed(shell_.app(), HotkeyKind::Dictation);
    dictation::handle_hotkey_released(shell_.app());
  }
  std::vector<history::recent::Record> history() {
    auto state = shell_.app().state<history::HistoryState>();
    // Records are written in the background, so the list is read only after the queue has drained;
    // a wait longer than five seconds fails the test.
    EXPECT_TRUE(state->wait_for_pending_writes(5s));
    auto held = history::recent::lock(*state);
    return history::recent::list(held, std::nullopt);
  }

  shelltest::ShellHarness shell_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(SpeechRecoveryTest, AnOfferIsKeptForItsSessionUntilTheNextPress) {
  host::App& app = shell_.app();
  start_session();  // session 1
  start_session();  // session 2
  auto& pasteboard = shell_.sim().pasteboard();

  // An offer for an older session is dropped; a blank one only shows its message.
  dictation::offer_speech_recovery(app, {1, "Old.", "Copy original", "words", "dictate", "Paste failed"});
  // Only white space counts as blank: the message goes out as an offline-notice, but nothing can
  // be copied and no history record is made.
  dictation::offer_speech_recovery(app, {2, "Nothing to keep.", "Copy original", " \n ", "translate", "Translation failed"});
  EXPECT_FALSE(dictation::copy_speech_recovery(app, 2));
  EXPECT_TRUE(history().empty());

  dictation::offer_speech_recovery(app, {2, "Couldn't translate, so nothing was pasted.", "Copy original",
                                         "  bom dia  ", "translate", "Translation failed"});
  // The dropped offer for session 1 leaves no event. The payload holds only the button label, the
  // message and the session, not the spoken text. Its keys are in alphabetical order because that
  // is how the JSON type stores them.
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        R"(offline-notice "Nothing to keep.")",
                        R"(speech-recovery {"action":"Copy original","message":"Couldn't translate, so nothing was pasted.","sessionId":2})"}));
  const auto kept = history();
  // One record in all, so neither the dropped offer nor the blank one reached the history. It also
  // guards the indexing below.
  ASSERT_EQ(kept.size(), 1u);
  // The text was offered with two spaces on each side and is kept trimmed, in the history and for
  // the copy alike.
  EXPECT_EQ(kept[0].text, "bom dia");
  EXPECT_EQ(kept[0].mode, "translate");
  EXPECT_FALSE(kept[0].pasted);
  EXPECT_EQ(kept[0].reason, std::optional<std::string>("Translation failed"));

  // Copied as plain text only, as often as asked; another session's copy fails.
  for (int i = 0; i < 2; ++i) {
    // Another application's HTML is put on the pasteboard first, so the check on types shows that
    // the copy replaces everything there. The second pass shows that copying does not use up the
    // offer.
    pasteboard.take_by_other_application({{"public.html", "<b>other</b>"}});
    ASSERT_TRUE(dictation::copy_speech_recovery(app, 2));
    EXPECT_EQ(pasteboard.types(), (std::vector<std::string>{"public.utf8-plain-text"}));
    EXPECT_EQ(pasteboard.string_for_type("public.utf8-plain-text"), std::optional<std::string>("bom dia"));
  }
  // Session 2's offer is still held at this point, so it is the session number alone that makes
  // this copy fail.
  auto other = dictation::copy_speech_recovery(app, 1);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "That text is no longer available.");

  // The next accepted press clears it.
  start_session();
  EXPECT_FALSE(dictation::copy_speech_recovery(app, 2));
}

// Only the user id varies between calls, so two configurations differ in nothing but whose account
// they are.
account::account_gate::AccountGateConfig signed_in_as(const std::string& user) {
  account::account_gate::AccountGateConfig c;
  c.supabase_url = "https://project.supabase.co";
  c.anon_key = "anon";
  c.access_token = "token";
  c.user_id = user;
  return c;
}

// Words offered to one account are not copied for another: a sign-out, a page
// clearing the gateway, or another account handed to it.
TEST_F(SpeechRecoveryTest, AChangeOfAccountClearsTheOffer) {
  struct Row {
    const char* name;
    // Gets both the application and a page; each row uses the one its kind of change goes through.
    std::function<void(host::App&, testkit::PageClient&)> change;
  };
  const Row rows[] = {
      {"signed out", [](host::App& app, testkit::PageClient&) { ipc::announce_account_change(app, {std::nullopt}); }},
      {"the gateway cleared by a page",
       [](host::App&, testkit::PageClient& page) {
         auto reply = page.invoke("clear_account_gate");
         // Inside the lambda a failed ASSERT leaves only the lambda, so the test goes on to the
         // copy check after it.
         ASSERT_TRUE(reply && (*reply)["ok"] == true);
       }},
      {"another account in the gateway",
       [](host::App& app, testkit::PageClient&) {
         app.state<account::GatewayState>()->update(signed_in_as("0b7c1d2e-3f40-4a5b-8c6d-7e8f9a0b1c2d"));
       }},
  };
  host::App& app = shell_.app();
  auto page = shell_.page("main");
  ASSERT_TRUE(page);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts from the same first account, since the row before has signed out, cleared
    // the gateway or switched user. This comes before the offer because a change of account would
    // clear it.
    app.state<account::GatewayState>()->update(signed_in_as("6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d"));
    start_session();
    // Session numbers keep rising from row to row, so the id is read back rather than written as a
    // constant.
    const uint64_t id = dictation::state(app).session.current_session();
    dictation::offer_speech_recovery(app, {id, "Couldn't paste, so nothing was inserted.", "Copy original", "words",
                                           "dictate", "Paste failed"});
    // Proves the offer was there to copy, so the failure after the change can only come from the
    // change.
    ASSERT_TRUE(dictation::copy_speech_recovery(app, id));
    row.change(app, *page);
    EXPECT_FALSE(dictation::copy_speech_recovery(app, id));
  }
}

}  // namespace
