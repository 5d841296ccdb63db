// Two computers of one user keep one meeting library through one loopback
// account service: A is the program assembled in this process, its clock
// moved by hand; B is the program itself, in a child process.
#include <gtest/gtest.h>

#include "assistant/assistant_state.h"
#include "host/settings.h"
#include "meeting_sync/meeting_sync_state.h"
#include "meeting_sync/module.h"
#include "meetings/store.h"
#include "shell/assemble.h"
#include "support/eventually.h"
#include "support/in_process_shell.h"
#include "support/loopback_app.h"
#include "support/manual_clock.h"
#include "support/signed_in.h"
#include "support/sim_desktop.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

const char* ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";

// Computer A: the areas as the program assembles them over a simulated
// desktop named "Studio Mac", with sync passes against the test's service.
// Start-up hooks are left out but meeting_sync's, which hooks sync to the store.
class ComputerA : public testkit::InProcessShell {
 public:
  ComputerA(testkit::AccountService& service, std::shared_ptr<testkit::ManualClock> clock) : clock_(clock) {
    use_desktop(testkit::sim_desktop(clock));
    sim().computer_name().set_name("Studio Mac");
    auto states = [&service](host::Builder& b) {
      b.manage(std::make_shared<assistant::AssistantState>("https://127.0.0.1:1"));
      meeting_sync::Options sync;
      sync.service = account::native_auth::ServiceSettings{service.base_url(), service.ca_file().string()};
      b.manage(std::make_shared<meeting_sync::MeetingSyncState>(std::move(sync)));
    };
    host::Builder builder;
    shell::assemble(builder, {.desktop = desktop(), .setup = false, .window_events = false, .states = states});
    host::WindowDefinition main;
    main.label = "main";
    start(builder, {main}, true, nullptr);
    on_main([this] { ASSERT_TRUE(meeting_sync::module().setup(app()).ok()); });
  }

  meetings::MeetingStore& store() { return *app().state<meetings::MeetingStore>(); }
  meeting_sync::Passes& passes() { return app().state<meeting_sync::MeetingSyncState>()->sync; }
  fs::path dir(const std::string& id) { return *store().meeting_dir(ALICE, id); }
  std::string device_id() { return host::stored_setting("meetingDeviceId").value_or("").get<std::string>(); }
  std::shared_ptr<testkit::ManualClock> clock_;
};

class MeetingSyncComputersTest : public testkit::LoopbackAppTest {
 protected:
  // B: signed in, its page listening for "meeting-updated".
  void SetUp() override {
    LoopbackAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(store_credential(ALICE));
    ASSERT_EQ(invoke("native_auth_get_session")["ok"], true);
    ASSERT_EQ(invoke("native_auth_prepare_dictation")["ok"], true);
    page_->listen("meeting-updated");
    a_ = std::make_unique<ComputerA>(service_, clock_);
    ASSERT_TRUE(testkit::sign_in_broker(a_->app(), a_->sim().keychain(), service_, cloud_, ALICE));
  }

  void TearDown() override { a_.reset(); }

  fs::path b_dir(const std::string& id) const {
    return testkit::data_dir_in(app_->home()) / "meetings" / ALICE / id;
  }
  std::vector<json> bodies() { return service_.meeting_sync().bodies(ALICE); }
  // A's debounced pass, after `wait` more on its clock: its bodies once it ended.
  std::vector<json> pass_on_a(std::chrono::milliseconds wait, size_t bodies_expected) {
    const size_t before = bodies().size();
    a_->clock_->advance(wait);
    EXPECT_TRUE(testkit::eventually([&] { return !a_->passes().busy(); })) << "A's pass did not end";
    EXPECT_EQ(bodies().size(), before + bodies_expected);
    auto all = bodies();
    return {all.begin() + before, all.end()};
  }
  // B's "meeting-updated" events: each reaches the page before the pass's answer.
  std::vector<std::string> b_updates() {
    std::vector<std::string> ids;
    while (auto ev = page_->next_event(0ms)) ids.push_back((*ev)["payload"].value("id", ""));
    return ids;
  }

  std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  std::unique_ptr<ComputerA> a_;
  std::string weekly_;
};

TEST_F(MeetingSyncComputersTest, TheLibraryFollowsTheUserFromAToB) {
  auto& store = a_->store();
  const uint64_t now = meetings::now_ms(*clock_);
  auto weekly = store.create(ALICE, "Weekly", now, "recording", meetings::Mode::Cloud);
  auto local = store.create(ALICE, "Diary", now, "recording", meetings::Mode::Local);
  auto draft = store.create(ALICE, "Draft", now, "recording", meetings::Mode::Hybrid);
  ASSERT_TRUE(weekly && local && draft);
  // Made here as finished work: nobody records or imports them.
  for (auto* made : {&*weekly, &*local, &*draft}) made->mark.release();
  weekly_ = weekly->id;
  testkit::write_file(weekly->dir / "audio.wav", "RIFF");
  ASSERT_TRUE(store.update(ALICE, local->id, [](meetings::Meeting& m) { m.status = "ready"; }));
  ASSERT_TRUE(store.update(ALICE, draft->id, [](meetings::Meeting& m) { m.title = "Draft 2"; }));  // transcribing

  // A burst of three edits, a second apart: one pass, 4 s after the last.
  ASSERT_TRUE(store.update(ALICE, weekly_, [](meetings::Meeting& m) {
    m.status = "ready";
    m.turns = {{"s1", 0.0, 2.5, "Let's start."}};
  }));
  clock_->advance(1s);
  ASSERT_TRUE(store.update(ALICE, weekly_, [](meetings::Meeting& m) { m.tags = {"team"}; }));
  clock_->advance(1s);
  ASSERT_TRUE(store.update(ALICE, weekly_, [](meetings::Meeting& m) { m.title = "Weekly sync"; }));
  clock_->advance(3999ms);
  EXPECT_TRUE(bodies().empty());
  auto sent = pass_on_a(1ms, 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], json::object());
  ASSERT_EQ(sent[1]["changes"].size(), 1u) << "neither the fully local nor the transcribing meeting leaves A";
  const json change = sent[1]["changes"][0];
  EXPECT_EQ(change["id"], weekly_);
  EXPECT_EQ(change["meeting"]["title"], "Weekly sync");
  // Its recording is on A: the record says so, with A's id and name.
  ASSERT_FALSE(a_->device_id().empty());
  EXPECT_EQ(change["meeting"]["audioDevice"], (json{{"id", a_->device_id()}, {"name", "Studio Mac"}}));
  EXPECT_EQ(testkit::read_file(a_->dir(weekly_).parent_path() / ".sync.json"), "{\"synced\":[\"" + weekly_ + "\"]}");
  clock_->advance(60s);
  EXPECT_EQ(bodies().size(), 2u) << "the claim asks for no pass of its own";

  // B fetches it: the same record, byte for byte, naming A as the computer that holds the audio.
  auto reply = invoke("meetings_sync");
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_TRUE(reply["data"].is_null());
  EXPECT_EQ(testkit::read_file(b_dir(weekly_) / "meeting.json"), testkit::read_file(a_->dir(weekly_) / "meeting.json"));
  EXPECT_EQ(b_updates(), std::vector<std::string>{weekly_});
  EXPECT_EQ(testkit::read_file(b_dir(weekly_).parent_path() / ".sync.json"), "{\"synced\":[\"" + weekly_ + "\"]}");
  EXPECT_FALSE(fs::exists(b_dir(local->id)));
  EXPECT_FALSE(fs::exists(b_dir(draft->id)));
  // B has no recording of it: the library says which computer has.
  auto opened = invoke("meeting_get", {{"id", weekly_}});
  ASSERT_EQ(opened["ok"], true) << opened;
  EXPECT_EQ(opened["data"]["audioElsewhere"], "Studio Mac");

  // A damaged record on A deletes nothing anywhere.
  const std::string good = testkit::read_file(a_->dir(weekly_) / "meeting.json");
  testkit::write_file(a_->dir(weekly_) / "meeting.json", good.substr(0, good.size() / 2));
  store.request_sync();
  auto damaged_pass = pass_on_a(4s, 1);
  EXPECT_EQ(damaged_pass, std::vector<json>{json::object()});
  ASSERT_EQ(invoke("meetings_sync")["ok"], true);
  EXPECT_TRUE(fs::exists(b_dir(weekly_) / "meeting.json"));
  testkit::write_file(a_->dir(weekly_) / "meeting.json", good);

  // Deleted on A (as the library deletes: folder gone, a pass asked for): gone from B at its next pass.
  {
    auto guard = store.lock();
    ASSERT_TRUE(guard);
    fs::remove_all(a_->dir(weekly_));
  }
  store.request_sync();
  const uint64_t row_ms = service_.meeting_sync().row(ALICE, weekly_).updated_ms;
  auto deleting = pass_on_a(4s, 2);
  ASSERT_EQ(deleting.size(), 2u);
  EXPECT_EQ(deleting[1], (json{{"changes",
                                {{{"deleted", true},
                                  {"id", weekly_},
                                  {"updated_ms", std::max(meetings::now_ms(*clock_), row_ms + 1)}}}}}));
  ASSERT_EQ(invoke("meetings_sync")["ok"], true);
  EXPECT_FALSE(fs::exists(b_dir(weekly_)));
  EXPECT_EQ(b_updates(), std::vector<std::string>{weekly_});
  EXPECT_EQ(testkit::read_file(b_dir(weekly_).parent_path() / ".sync.json"), "{\"synced\":[]}");
}

}  // namespace
