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
#include "meeting_ai/meeting_ai_state.h"
#include "meetings/record.h"
#include "meetings/store.h"
#include "shell/assemble.h"
#include "shell/events.h"
#include "support/eventually.h"
#include "support/in_process_shell.h"
#include "support/page_client.h"
#include "support/temp_dir.h"

namespace librarytest {

using namespace std::chrono_literals;
using nlohmann::json;

class LibraryApp : public testkit::InProcessShell {
 public:
  explicit LibraryApp(json settings = nullptr, std::shared_ptr<platform::Desktop> desktop = nullptr) {
    if (desktop) use_desktop(std::move(desktop));
    if (!settings.is_null()) testkit::write_file(data_dir() / "settings.json", settings.dump(2));
    host::Builder builder;
    auto states = [](host::Builder& b) {
      meeting_ai::meeting_audio::CompressionOptions compression;
      compression.converter = {"/bin/false"};
      b.manage(std::make_shared<meeting_ai::MeetingAiState>(std::move(compression)));
    };
    shell::assemble(builder, {.desktop = this->desktop(), .setup = false, .window_events = false, .states = states});
    // Run events reach the areas: the exit stops the compression sweep.
    start(builder, config::window_definitions(), true, shell::handle_run_event);
    page_ = page("main");
    if (!page_) throw std::runtime_error("the main window's page did not connect");
  }
  ~LibraryApp() {
    page_.reset();
    stop();
  }

  // Signs `user` in, or signs out (nothing); the folders stay the last user's.
  void sign_in(std::optional<std::string> user) {
    if (user) user_ = *user;
    account::account_gate::testing::sign_in_as(*app().state<account::GatewayState>(), std::move(user));
  }
  std::shared_ptr<meetings::MeetingStore> store() { return app().state<meetings::MeetingStore>(); }
  meeting_ai::MeetingAiState& ai() { return *app().state<meeting_ai::MeetingAiState>(); }
  std::filesystem::path owner_dir() { return *store()->owner_dir(user_); }
  std::filesystem::path folder(const std::string& id) { return owner_dir() / id; }

  // A finished meeting with two speakers and a line each, under a new id.
  meetings::Meeting meeting(std::string title, uint64_t created_at_ms = 1'700'000'000'000) {
    meetings::Meeting m;
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++made_);
    m.id = id;
    m.title = std::move(title);
    m.created_at_ms = created_at_ms;
    m.updated_at_ms = created_at_ms;
    m.source = "recording";
    m.engine = "cloud";
    m.status = "ready";
    m.speakers = {{"s1", "Ines"}, {"s2", std::nullopt}};
    m.turns = {{"s1", 0, 2, "Hello"}, {"s2", 2, 4, "Hi there"}};
    return m;
  }
  // Writes the record in its own folder; answers its id.
  std::string add(const meetings::Meeting& m) {
    std::filesystem::create_directories(folder(m.id));
    EXPECT_TRUE(meetings::write(folder(m.id), m));
    return m.id;
  }
  std::optional<meetings::Meeting> record(const std::string& id) { return meetings::read(folder(id)); }

  json invoke(const std::string& command, const json& args = json::object()) {
    auto reply = page_->invoke(command, args, 20s);
    return reply ? *reply : json(nullptr);
  }
  // The answer of a command that must succeed.
  json ok(const std::string& command, const json& args = json::object()) {
    auto reply = invoke(command, args);
    EXPECT_EQ(reply["ok"], true) << command << ": " << reply;
    return reply.value("data", json(nullptr));
  }
  // The failure text of a command that must fail.
  std::string error(const std::string& command, const json& args = json::object()) {
    auto reply = invoke(command, args);
    EXPECT_EQ(reply["ok"], false) << command << ": " << reply;
    return reply["error"].is_string() ? reply["error"].get<std::string>() : reply.dump();
  }

  testkit::PageClient& page_client() { return *page_; }

 private:
  std::unique_ptr<testkit::PageClient> page_;
  std::string user_ = "nobody";
  int made_ = 0;
};

}  // namespace librarytest
