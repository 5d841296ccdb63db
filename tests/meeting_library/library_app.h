// The program's areas in-process, as start-up assembles them, with the main
// window's page on the real bridge and meeting folders made by the test: the
// fixture of the library's command tests.
//
//   LibraryApp app({{"meetingAudioRetention", "30d"}});
//   app.sign_in("user-a");
//   auto id = app.add(app.meeting("Standup"));
//   auto reply = app.invoke("meeting_get", {{"id", id}});   // {"kind":"reply","ok":...}
//
// The compression sweep's converter is /bin/false: a sweep over a finished
// WAV fails at once (and remembers that meeting), so a test sees that it ran.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "account/account_gate_testing.h"
#include "config/generated_context.h"
#include "meeting_audio/meeting_audio_state.h"
#include "meeting_notes/meeting_notes_state.h"
#include "meetings/record.h"
#include "meetings/store.h"
#include "shell/assemble.h"
#include "shell/events.h"
#include "support/eventually.h"
#include "support/meeting_page_shell.h"
#include "support/temp_dir.h"

namespace librarytest {

using namespace std::chrono_literals;
using nlohmann::json;

class LibraryApp : public testkit::MeetingPageShell {
 public:
  explicit LibraryApp(json settings = nullptr, std::shared_ptr<platform::Desktop> desktop = nullptr) {
    if (desktop) use_desktop(std::move(desktop));
    if (!settings.is_null()) testkit::write_file(data_dir() / "settings.json", settings.dump(2));
    host::Builder builder;
    auto states = [](host::Builder& b) {
      meeting_audio::CompressionOptions compression;
      compression.converter = {"/bin/false"};
      b.manage(std::make_shared<meeting_audio::MeetingAudioState>(std::move(compression)));
    };
    shell::assemble(builder, {.desktop = this->desktop(), .setup = false, .window_events = false, .states = states});
    // Run events reach the areas: the exit stops the compression sweep.
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    open_main_page();
  }
  ~LibraryApp() {
    close_main_page();
    stop();
  }

  // Signs `user` in, or signs out (nothing); the folders stay the last user's.
  void sign_in(std::optional<std::string> user) {
    if (user) user_ = *user;
    account::account_gate::testing::sign_in_as(*app().state<account::GatewayState>(), std::move(user));
  }
  std::shared_ptr<meetings::MeetingStore> store() { return app().state<meetings::MeetingStore>(); }
  meeting_audio::MeetingAudioState& audio() { return *app().state<meeting_audio::MeetingAudioState>(); }
  meeting_notes::MeetingNotesState& notes() { return *app().state<meeting_notes::MeetingNotesState>(); }
  std::filesystem::path owner_dir() { return *store()->owner_dir(user_); }
  std::filesystem::path folder(const std::string& id) override { return owner_dir() / id; }

  // A finished meeting with two speakers and a line each, under a new id.
  meetings::Meeting meeting(std::string title, uint64_t created_at_ms = 1'700'000'000'000) {
    return two_speaker_meeting(std::move(title), created_at_ms, "Hello", "Hi there");
  }

 private:
  std::string user_ = "nobody";
};

}  // namespace librarytest
