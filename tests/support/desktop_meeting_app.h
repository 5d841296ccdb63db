// The whole program on a desktop a test builds (the session's display and
// sound server, say), signed in, its main page open for the meeting commands.
// It stops any recording before it goes.
//
//   testkit::DesktopMeetingApp app(testkit::x11_sound_desktop(&why));
//   auto started = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}});
//   app.recorded_ticks();   // ticks the running recording has written
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "account/account_gate.h"
#include "account/account_gate_testing.h"
#include "config/generated_context.h"
#include "meetings/store.h"
#include "recorder/recorder_state.h"
#include "recorder/recording.h"
#include "shell/assemble.h"
#include "shell/events.h"
#include "support/meeting_page_shell.h"

namespace testkit {

class DesktopMeetingApp : public MeetingPageShell {
 public:
  static constexpr const char* USER = "user-desktop";

  explicit DesktopMeetingApp(std::shared_ptr<platform::Desktop> desktop) {
    use_desktop(std::move(desktop));
    host::Builder builder;
    shell::assemble(builder, {.desktop = this->desktop()});
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    open_main_page();
    account::account_gate::testing::sign_in_as(*app().state<account::GatewayState>(), std::string(USER));
  }
  ~DesktopMeetingApp() override {
    recorder::stop(app());
    close_main_page();
    stop();
  }
  std::filesystem::path folder(const std::string& id) override {
    return *app().state<meetings::MeetingStore>()->owner_dir(USER) / id;
  }

  // How many ticks the running recording has written; 0 when none runs.
  size_t recorded_ticks() {
    auto levels = app().state<recorder::RecorderState>()->with_slot([](auto& slot) {
      return slot ? slot->levels : nullptr;
    });
    if (!levels) return 0;
    std::lock_guard lock(levels->mu);
    return levels->ticks.size();
  }
};

}  // namespace testkit
