// The whole program on a desktop a test builds (the session's display and
// sound server, say), signed in, its main page open for the meeting commands.
// With `cloud` it is signed in at a loopback maker API and a cloud
// recording's captions stream to a loopback speech service (speech()). It
// stops any recording, and waits for its finishing, before it goes.
//
//   testkit::DesktopMeetingApp app(testkit::x11_sound_desktop(&why));
//   auto started = app.ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}});
//   app.recorded_ticks();   // ticks the running recording has written
#pragma once

#include <gtest/gtest.h>

#include <chrono>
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
#include "support/cloud_api.h"
#include "support/cloud_recording_sign_in.h"
#include "support/eventually.h"
#include "support/meeting_page_shell.h"
#include "support/speech_server.h"
#include "support/tls_test_ca.h"

namespace testkit {

class DesktopMeetingApp : public MeetingPageShell {
 public:
  static constexpr const char* USER = "user-desktop";

  explicit DesktopMeetingApp(std::shared_ptr<platform::Desktop> desktop, bool cloud = false) {
    use_desktop(std::move(desktop));
    host::Builder builder;
    shell::assemble(builder, {.desktop = this->desktop()});
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    open_main_page();
    auto& gateway = *app().state<account::GatewayState>();
    if (!cloud) {
      account::account_gate::testing::sign_in_as(gateway, std::string(USER));
      return;
    }
    ca_ = std::make_unique<TlsTestCa>();
    cloud_ = std::make_unique<CloudApi>(*ca_);
    speech_ = std::make_unique<SpeechServer>(*ca_);
    sign_in_for_cloud_recording(app(), *ca_, *cloud_, *speech_, USER, "cap-desktop");
  }
  ~DesktopMeetingApp() override {
    using namespace std::chrono_literals;
    recorder::stop(app());
    EXPECT_TRUE(eventually([&] { return !recorder::is_active(app()); }, 30s));
    close_main_page();
    stop();
  }
  SpeechServer& speech() { return *speech_; }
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

 private:
  std::unique_ptr<TlsTestCa> ca_;
  std::unique_ptr<CloudApi> cloud_;
  std::unique_ptr<SpeechServer> speech_;
};

}  // namespace testkit
