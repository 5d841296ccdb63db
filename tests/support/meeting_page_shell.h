// The common ground of the meeting commands' fixtures: the program's areas
// in-process (see InProcessShell) with the main window's page on the real
// bridge, meeting records the test writes into the store's folders, and the
// commands called through that page.
//
//   class NotesApp : public testkit::MeetingPageShell {
//     NotesApp() { ...; start(builder, windows, true, on_run_event); open_main_page(); }
//     std::filesystem::path folder(const std::string& id) override { return ...; }
//   };
//   auto id = app.add(app.meeting("Standup"));
//   auto data = app.ok("meeting_get", {{"id", id}});   // its "data"; a failed command fails the test
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "meetings/record.h"
#include "support/in_process_shell.h"
#include "support/page_client.h"

namespace testkit {

class MeetingPageShell : public InProcessShell {
 public:
  // The folder of the test user's meeting `id`.
  virtual std::filesystem::path folder(const std::string& id) = 0;

  // Writes the record in its own folder; answers its id.
  std::string add(const meetings::Meeting& m) {
    std::filesystem::create_directories(folder(m.id));
    EXPECT_TRUE(meetings::write(folder(m.id), m));
    return m.id;
  }
  std::optional<meetings::Meeting> record(const std::string& id) { return meetings::read(folder(id)); }

  // The page's whole reply ({"kind":"reply","ok":...}); null when none came within 20 s.
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    auto reply = page_->invoke(command, args, std::chrono::seconds(20));
    return reply ? *reply : nlohmann::json(nullptr);
  }
  // The answer of a command that must succeed.
  nlohmann::json ok(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    auto reply = invoke(command, args);
    EXPECT_EQ(reply["ok"], true) << command << ": " << reply;
    return reply.value("data", nlohmann::json(nullptr));
  }
  // The failure text of a command that must fail.
  std::string error(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    auto reply = invoke(command, args);
    EXPECT_EQ(reply["ok"], false) << command << ": " << reply;
    return reply["error"].is_string() ? reply["error"].get<std::string>() : reply.dump();
  }

  PageClient& page_client() { return *page_; }

 protected:
  MeetingPageShell() = default;
  virtual ~MeetingPageShell() = default;

  // Connects to the main window's page; after start().
  void open_main_page() {
    page_ = page("main");
    if (!page_) throw std::runtime_error("the main window's page did not connect");
  }
  // Lets go of the page; before stop().
  void close_main_page() { page_.reset(); }

  // A finished recording under a new id: Ines (s1) says `first`, then an
  // unnamed speaker (s2) says `second`, two seconds each.
  meetings::Meeting two_speaker_meeting(std::string title, uint64_t created_at_ms, std::string first,
                                        std::string second) {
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
    m.turns = {{"s1", 0, 2, std::move(first)}, {"s2", 2, 4, std::move(second)}};
    return m;
  }

 private:
  std::unique_ptr<PageClient> page_;
  int made_ = 0;
};

}  // namespace testkit
