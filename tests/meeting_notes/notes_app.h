// The program's areas in-process with the main window's page on the real
// bridge, a user signed in against the loopback maker API, the notes'
// budgets and dictation wait shortened, and a manual clock (the budgets and
// the wait pass on it as well as in real time): the fixture of the notes and
// questions tests.
//
//   NotesApp app;
//   auto id = app.add(app.meeting("Standup"));
//   app.cloud().server().enqueue("POST", "/v1/meetings/summarize", ScriptedReply::json(200, notes));
//   app.ok("meeting_summarize", {{"id", id}});
//   ASSERT_TRUE(app.job_ended(id));
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "config/generated_context.h"
#include "meeting_audio/meeting_audio_state.h"
#include "meeting_notes/meeting_notes_state.h"
#include "meetings/record.h"
#include "meetings/store.h"
#include "shell/assemble.h"
#include "shell/events.h"
#include "support/cloud_api.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/meeting_page_shell.h"
#include "support/sim_desktop.h"
#include "support/temp_dir.h"
#include "support/tls_test_ca.h"

namespace notestest {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::ScriptedReply;

inline const char* const ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";
inline const char* const BOB = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

class NotesApp : public testkit::MeetingPageShell {
 public:
  // Counts the dictation checks; `dictating` holds the answer.
  std::atomic<bool> dictating{false};
  std::atomic<int> dictation_checks{0};

  const std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();

  explicit NotesApp(std::chrono::milliseconds dictation_wait = 20s, std::chrono::milliseconds cloud_budget = 3s) {
    use_desktop(testkit::sim_desktop(clock_));
    auto states = [this, dictation_wait, cloud_budget](host::Builder& b) {
      meeting_audio::CompressionOptions compression;
      compression.converter = {"/bin/false"};
      meeting_notes::NotesOptions notes;
      notes.summarize_budget = cloud_budget;
      notes.ask_budget = cloud_budget;
      notes.dictation_poll = 5ms;
      notes.dictation_wait = dictation_wait;
      notes.dictation_busy = [this](host::App&) {
        ++dictation_checks;
        return dictating.load();
      };
      b.manage(std::make_shared<meeting_audio::MeetingAudioState>(std::move(compression)));
      b.manage(std::make_shared<meeting_notes::MeetingNotesState>(std::move(notes)));
    };
    host::Builder builder;
    shell::assemble(builder, {.desktop = this->desktop(), .setup = false, .window_events = false, .states = states});
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    open_main_page();
    auto options = gateway().client_options();
    options.ca_file = ca_.ca_file().string();
    gateway().set_client_options(options);
    cloud_.accept_capability("cap-alice");
    cloud_.accept_capability("cap-bob");
    sign_in(ALICE);
  }
  ~NotesApp() { exit(); }
  // Ends the application as the program does (the areas hear the exit).
  void exit() {
    close_main_page();
    stop();
  }

  // A broker configuration for `user` at the loopback maker API.
  void sign_in(const std::string& user) {
    account::account_gate::AccountGateConfig config;
    config.native_broker = true;
    config.user_id = user;
    config.sorvane_api_url = cloud_.maker_url();
    config.sorvane_capability = user == ALICE ? "cap-alice" : "cap-bob";
    gateway().update(config);
  }
  account::GatewayState& gateway() { return *app().state<account::GatewayState>(); }
  testkit::CloudApi& cloud() { return cloud_; }
  meetings::MeetingStore& store() { return *app().state<meetings::MeetingStore>(); }
  meeting_notes::MeetingNotesState& notes() { return *app().state<meeting_notes::MeetingNotesState>(); }
  std::filesystem::path folder(const std::string& id) override { return *store().meeting_dir(ALICE, id); }

  // A finished meeting of Alice's, notes made in the cloud: Ines and an
  // unnamed speaker, a line each.
  meetings::Meeting meeting(std::string title) {
    meetings::Meeting m =
        two_speaker_meeting(std::move(title), 1'700'000'000'000, "Let's set the price.", "Forty euros.");
    m.auto_title = true;
    return m;
  }

  // Waits until no job runs for the meeting (and none of the area's work).
  bool job_ended(const std::string& id) {
    return testkit::eventually([&] {
      auto entry = notes().summaries.find(id);
      return (!entry || entry->error) && notes().work.running() == 0;
    }, 20s);
  }
  // The meeting's job error, or nothing.
  std::optional<std::string> job_error(const std::string& id) {
    auto entry = notes().summaries.find(id);
    return entry ? entry->error : std::nullopt;
  }

 private:
  testkit::TlsTestCa ca_;
  testkit::CloudApi cloud_{ca_};
};

}  // namespace notestest
