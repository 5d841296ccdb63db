// The usage outbox: usage records that could not be delivered, kept in
// "usage_outbox.jsonl" in the data folder and sent again, oldest first, after
// the next delivery that reached the backend. The App owns one UsageOutbox
// (managed state); its lock serialises every read-modify-write of the file.
//
//   auto outbox = app.state<account::UsageOutbox>();
//   outbox->enqueue(record);                      // "[ts] [UsageOutbox] queued client_event_id=<id>"
//   outbox->drain([&](const nlohmann::json& record, std::chrono::milliseconds room) {
//     return deliver(record, room);               // a UsageDelivery
//   });                                           // "[ts] [UsageOutbox] drained sent=<n> remaining=<m>"
//
// The file: UTF-8, one compact record a line, each ended by "\n", oldest
// first, at most 500 lines (the newest kept); absent when the queue is empty.
// Reading drops a "\r" before "\n" and skips blank lines; other lines are kept
// byte for byte until a drain parses them. Every rewrite goes through a
// temporary file and one rename, so a crash leaves the old content or the new
// one. A file that is not UTF-8 (or cannot be read) is moved aside as
// "usage_outbox.jsonl.unreadable-<unix ms>" and never overwritten.
//
// A drain sends the records one at a time until the first that must be
// retried: a reply (accepted or not) sends it, a permanent refusal drops it
// with a log line, a transport failure keeps it and every later record. The
// drain has a time budget (15 s by default); records it had no time for stay.
// Lines that are not JSON are dropped.
//
// Any thread; blocks on the disk, and a drain on its deliveries: call on a
// plain thread or the blocking pool. enqueue waits while a drain runs (at most
// its budget and the last delivery's limit).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "account/usage_record.h"
#include "platform/time_limit.h"

namespace account {

namespace usage_outbox {

inline constexpr std::string_view FILE_NAME = "usage_outbox.jsonl";
inline constexpr size_t CAPACITY = 500;
inline constexpr std::chrono::milliseconds DRAIN_BUDGET{15000};

// The data folder joined with FILE_NAME; nothing without a data folder.
std::optional<std::filesystem::path> outbox_path();

// What a file holds, read the outbox's way.
struct Contents {
  std::vector<std::string> lines;
  bool unreadable = false;  // present but not UTF-8, or not readable at all
};
Contents read_contents(const std::filesystem::path& path);
// The lines of a readable file; none for a missing or unreadable one.
std::vector<std::string> read_lines(const std::filesystem::path& path);
// Replaces the file with the lines, each followed by "\n" (temporary file and
// rename; the folder is made first); no lines removes the file. False when
// the disk refused.
bool write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines);

}  // namespace usage_outbox

class UsageOutbox {
 public:
  using PathSource = std::function<std::optional<std::filesystem::path>()>;
  // Delivers one queued record within `room`.
  using Deliver = std::function<account_gate::UsageDelivery(const nlohmann::json& record, std::chrono::milliseconds room)>;

  // `clock` (the App's; null: real time) names moved-aside files and runs drain's budget, with real time.
  explicit UsageOutbox(PathSource path = usage_outbox::outbox_path, std::shared_ptr<const platform::Clock> clock = nullptr);
  UsageOutbox(const UsageOutbox&) = delete;
  UsageOutbox& operator=(const UsageOutbox&) = delete;

  // Appends the record (compact) as the newest line, keeping the newest 500.
  void enqueue(const nlohmann::json& record);

  struct Drained {
    bool ran = false;  // false: nothing queued (no delivery, no rewrite, no line)
    size_t sent = 0;
    size_t dropped = 0;  // permanent refusals
    size_t remaining = 0;
  };
  Drained drain(const Deliver& deliver, std::chrono::milliseconds budget = usage_outbox::DRAIN_BUDGET);

 private:
  // Under mu_: the lines of the file, after moving an unreadable one aside.
  std::optional<std::vector<std::string>> load(const std::filesystem::path& path);

  PathSource path_;
  std::shared_ptr<const platform::Clock> clock_;
  // Held for each whole enqueue and drain.
  std::mutex mu_;
};

}  // namespace account
