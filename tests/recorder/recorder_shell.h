// The program's areas in-process for the recorder's tests, signed in, with
// the main window's page on the real bridge and a manual clock: meetings made
// as a recording makes them, and the events the core emits, collected.
//
//   testkit::RecorderShell shell;
//   auto made = shell.recording_meeting(/*system_audio=*/true);   // speakers "You" and "Others"
//   auto partials = shell.collect("meeting-live-partial");
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "account/account_gate_testing.h"
#include "config/generated_context.h"
#include "meetings/store.h"
#include "shell/assemble.h"
#include "shell/events.h"
#include "support/manual_clock.h"
#include "support/meeting_page_shell.h"
#include "support/sim_desktop.h"

namespace testkit {

// The payloads of one event, as they arrive.
class Collected {
 public:
  void add(const nlohmann::json& payload) {
    std::lock_guard lock(mu_);
    payloads_.push_back(payload);
  }
  std::vector<nlohmann::json> all() const {
    std::lock_guard lock(mu_);
    return payloads_;
  }
  size_t size() const {
    std::lock_guard lock(mu_);
    return payloads_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<nlohmann::json> payloads_;
};

class RecorderShell : public MeetingPageShell {
 public:
  static constexpr const char* USER = "user-r";

  RecorderShell() {
    use_desktop(sim_desktop(clock_));
    host::Builder builder;
    shell::assemble(builder, {.desktop = desktop()});
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    open_main_page();
    sign_in(USER);
  }
  ~RecorderShell() override {
    close_main_page();
    stop();
  }

  void sign_in(std::optional<std::string> user) {
    account::account_gate::testing::sign_in_as(*app().state<account::GatewayState>(), std::move(user));
  }
  std::shared_ptr<meetings::MeetingStore> store() { return app().state<meetings::MeetingStore>(); }
  std::filesystem::path folder(const std::string& id) override { return *store()->meeting_dir(USER, id); }

  // A new meeting as a started recording has it: status "recording", and the
  // speakers "You" and "Others" with the computer's audio, one unnamed "s1"
  // without.
  meetings::MeetingStore::Created recording_meeting(bool system_audio) {
    auto made = store()->create(USER, "Meeting", 1000, "recording", meetings::Mode::Local);
    EXPECT_TRUE(made);
    EXPECT_TRUE(store()->update(USER, made->id, [&](meetings::Meeting& m) {
      m.status = "recording";
      m.speakers = {{"s1", std::nullopt}};
      if (system_audio) m.speakers = {{"s1", "You"}, {"s2", "Others"}};
    }));
    return std::move(*made);
  }

  // Every later `event` the core emits.
  std::shared_ptr<Collected> collect(const std::string& event) {
    auto into = std::make_shared<Collected>();
    app().listen(event, [into](const nlohmann::json& payload) { into->add(payload); });
    return into;
  }

  const std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

}  // namespace testkit
