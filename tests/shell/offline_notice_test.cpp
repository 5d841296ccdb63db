// An on-device notice in the assembled application: the pill comes forward
// and every window hears "offline-notice".
#include <gtest/gtest.h>

#include "dictation/on_device.h"
#include "engine/engine.h"
#include "shell_harness.h"
#include "support/fake_on_device_engine.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The pill starts hidden and minimized, so the closing checks can pass only if the notice itself
// brought it forward. The page subscribes and completes one round trip before the notice is
// raised.
TEST(OfflineNoticeTest, TheNoticeBringsThePillForwardAndReachesTheWindows) {
  shelltest::ShellHarness shell;
  auto page = shell.page("main");
  ASSERT_TRUE(page);
  page->listen("offline-notice");
  ASSERT_TRUE(page->invoke("has_account_session", json::object(), 5s));
  // The window changes run through on_main. A failed ASSERT inside the lambda leaves only the
  // lambda: the test is marked failed, but its body carries on.
  shell.on_main([] {
    auto pill = host::get_window("visualizer");
    ASSERT_TRUE(pill);
    ASSERT_TRUE(pill->hide());
    ASSERT_TRUE(pill->minimize());
  });

  engine::show_notice(shell.app(), "Local recognition failed.");

  // The wait for the event comes before the snapshot. The snapshot is taken once, without polling,
  // so the pill has to be forward by the time the page hears the event.
  auto text = page->next_event_text(10s);
  ASSERT_TRUE(text);
  const auto event = json::parse(*text);
  EXPECT_EQ(event["event"], "offline-notice");
  EXPECT_EQ(event["payload"], "Local recognition failed.");
  auto pill = host::get_window("visualizer")->snapshot();
  ASSERT_TRUE(pill.ok());
  EXPECT_TRUE(pill->visible);
  EXPECT_FALSE(pill->minimized);
  EXPECT_TRUE(pill->always_on_top);
}

// This takes the page's route to the same notice, by invoking a command. The message is empty on
// purpose: it must still raise the pill and arrive as an empty string payload, not be dropped as
// nothing to say.
TEST(OfflineNoticeTest, APageShowsItsFailureThroughTheOverlay) {
  shelltest::ShellHarness shell;
  auto page = shell.page("main");
  ASSERT_TRUE(page);
  page->listen("offline-notice");
  shell.on_main([] { ASSERT_TRUE(host::get_window("visualizer")->hide()); });
  auto reply = page->invoke("offline_show_notice", {{"message", ""}}, 5s);
  ASSERT_TRUE(reply);
  ASSERT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
  EXPECT_EQ((*reply)["data"], json(nullptr));
  auto text = page->next_event_text(10s);
  ASSERT_TRUE(text);
  EXPECT_EQ(json::parse(*text)["payload"], "");
  auto pill = host::get_window("visualizer")->snapshot();
  ASSERT_TRUE(pill.ok());
  EXPECT_TRUE(pill->visible);
}

// Until the fake is installed, the app's engine reports that it is not requested and cleanup hands
// the text back unchanged. engine::of(app) is looked up again for each call, so the later calls
// reach the fake.
TEST(OfflineNoticeTest, TheAppsEngineAnswersTheOnDeviceCalls) {
  shelltest::ShellHarness shell;
  auto& app = shell.app();
  EXPECT_FALSE(engine::of(app)->requested());
  EXPECT_EQ(engine::of(app)->cleanup("as said", 1), "as said");
  auto fake = testkit::install_fake_on_device_engine(app);
  fake->set_requested(true);
  fake->set_ready(true);
  fake->set_cleanup("Cleaned.");
  fake->set_translation(std::string("Olá."));
  fake->set_command(engine::AssistantReply{engine::AssistantReply::Kind::Answer, "Yes."});
  EXPECT_TRUE(engine::of(app)->requested());
  EXPECT_TRUE(engine::of(app)->ready());
  EXPECT_EQ(engine::of(app)->cleanup("um cleaned", 4), "Cleaned.");
  EXPECT_EQ(engine::of(app)->translate("Hello.", "pt-BR").value_or("?"), "Olá.");
  auto answer = engine::of(app)->command("sel", "Is it?", "Mail");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, (engine::AssistantReply{engine::AssistantReply::Kind::Answer, "Yes."}));
  EXPECT_EQ(fake->last_selection(), "sel");
  // The log holds one detail per call, in call order: cleanup's second argument, translate's
  // language and command's third argument. The requested() and ready() queries leave no entry, and
  // neither does the cleanup made before the fake was installed.
  EXPECT_EQ(fake->calls(), (std::vector<std::string>{"cleanup 4", "translate pt-BR", "command Mail"}));

  // A session on the app's engine commits through its link on the blocking pool.
  std::atomic<uint64_t> completed{0};
  // The commit callback writes this string away from the test's thread, so both sides take mu. The
  // completed id is a single atomic and needs no lock.
  std::string committed;
  std::mutex mu;
  fake->set_transcript("from the device");
  auto sender = dictation::on_device::start_session(app, 16000, 1, 9,
                                                    {[] { return uint64_t{1}; }, [] { return uint64_t{9}; },
                                                     [&](uint64_t, const std::string& text) {
                                                       std::lock_guard<std::mutex> lock(mu);
                                                       committed = text;
                                                     },
                                                     [&](uint64_t id) { completed = id; }, nullptr});
  EXPECT_TRUE(sender->send(std::vector<int16_t>(160, 0)));
  // Dropping the sender is the only end-of-audio signal the test gives; the session then
  // transcribes and completes.
  sender.reset();
  // Completion is the cue to read the text, so the session must commit before it reports
  // completion. The id that arrives is the 9 passed to start_session.
  ASSERT_TRUE(testkit::eventually([&] { return completed == 9; }));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(committed, "from the device");
}

}  // namespace
