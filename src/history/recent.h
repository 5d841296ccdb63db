// The recent-dictation history: the text of the user's last dictations,
// including text whose delivery failed, so it can be copied again from the
// menu-bar popover or seen on Home. Local only, per signed-in user, kept for
// the retention the user chose ("recentRetention") and never more than 20.
//
//   auto history = app.state<history::HistoryState>();   // the App's history lock and writes
//   auto gateway = app.state<account::GatewayState>();   // whose records: the signed-in user's
//   history::recent::record(history, gateway, session_id, "dictate", text, app_name, /*pasted=*/true, std::nullopt);
//   {
//     auto held = history::recent::lock(*history);
//     auto records = history::recent::list(held, account::gateway_user(*gateway));   // newest first
//   }
//   history::recent::clear(*history);                 // at sign-out (the area's account hook)
//
// The file is "recent.jsonl" in the data folder: one compact JSON object a
// line, newest first. Every read-modify-write happens under the one history
// lock, and every rewrite goes to a temporary file that is renamed into place,
// so a crash leaves the old history or the new one, never a torn file.
//
// File errors are silent: an unreadable file reads as empty, a failed write
// leaves the previous file. Any thread; record never blocks its caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/dispatcher.h"
#include "platform/clock.h"

namespace account {
class GatewayState;
}
namespace host {
class App;
}

namespace history {

// The history's state, one per App: the history lock, which serialises every
// read-modify-write of the file (it carries no data), the writes record has
// started and not finished, and the desktop's clock that dates records and
// ages them out.
class HistoryState {
 public:
  explicit HistoryState(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}

  // Wall-clock milliseconds since the Unix epoch by the App's clock (0 before it).
  uint64_t now_ms() const;

  // Takes the history lock (blocks while a writer holds it; writers are short).
  std::unique_lock<std::mutex> lock_file() { return std::unique_lock<std::mutex>(file_mu_); }

  // Counts one write from start to end.
  void write_started();
  void write_finished();
  // Waits until every write started has finished; false when some are still
  // running after `deadline`.
  bool wait_for_pending_writes(std::chrono::milliseconds deadline);

 private:
  const std::shared_ptr<platform::Clock> clock_;
  std::mutex file_mu_;
  std::mutex pending_mu_;
  std::condition_variable idle_;
  size_t pending_ = 0;
};

}  // namespace history

namespace history::recent {

inline constexpr std::string_view FILE_NAME = "recent.jsonl";
inline constexpr std::string_view RETENTION_KEY = "recentRetention";
inline constexpr size_t MAX_RECORDS = 20;
inline constexpr uint64_t DEFAULT_MAX_AGE_MS = 86'400'000;  // "24h"
inline constexpr std::string_view NO_LONGER_AVAILABLE = "That text is no longer available.";

// One line of the file.
struct Record {
  std::string id;                    // "<session id>-<createdAtMs>"
  uint64_t created_at_ms = 0;        // Unix epoch milliseconds
  std::optional<std::string> owner;  // the signed-in user's id when recorded; nothing: signed out
  std::string mode;                  // "dictate", "translate" or "assistant"
  std::string text;                  // as given, untrimmed
  std::optional<std::string> app_name;
  bool pasted = false;                // false: a failed delivery kept for recovery
  std::optional<std::string> reason;  // why it was not inserted
  bool operator==(const Record&) const = default;
};

// ---- the pure parts ----

// The maximum age from "recentRetention": "1h", "24h", "7d"; nothing for
// "off" (no history is kept). Any other value, a missing key or a settings
// file that cannot be opened means 24 hours.
std::optional<uint64_t> max_age_for(const std::optional<nlohmann::json>& stored);

// Drops records at least `max_age_ms` old (a record from the future is 0 ms
// old), sorts newest first keeping the order of equal times, keeps the first
// 20. No maximum age drops everything.
std::vector<Record> prune(std::vector<Record> records, uint64_t now_ms, std::optional<uint64_t> max_age_ms);

// One line (without its "\n"): nothing unless it is an object with the
// required keys of the right types, no key given twice.
std::optional<Record> parse_line(std::string_view line);
// The compact line for a record, keys in the file's order, without "\n".
std::string to_line(const Record& record);
// The record as the front end receives it: {id, createdAtMs, mode, text,
// appName, pasted, reason} (no owner), members in that order.
nlohmann::ordered_json to_item(const Record& record);

// ---- the file ----

// The data folder joined with "recent.jsonl"; nothing without a data folder
// (then every operation does nothing and lists are empty).
std::optional<std::filesystem::path> path();
// The records of every line that parses, in file order. A missing,
// unreadable or non-UTF-8 file reads as empty.
std::vector<Record> read(const std::filesystem::path& file);
// Replaces the file with these records (temporary file, then rename); an
// empty list removes the file. Failures are ignored.
void write(const std::filesystem::path& file, const std::vector<Record>& records);

// The retention now in force ("recentRetention" from the settings store).
std::optional<uint64_t> retention();

// ---- under the history lock ----

// Proof that the caller holds the history lock; list takes it so that no one
// calls list without the lock.
class HistoryLock {
 public:
  HistoryLock(std::unique_lock<std::mutex> held, const HistoryState& state) : held_(std::move(held)), state_(&state) {}
  const HistoryState& state() const { return *state_; }

 private:
  std::unique_lock<std::mutex> held_;
  const HistoryState* state_;
};
// Takes the App's history lock (blocks while a writer holds it; writers are short).
HistoryLock lock(HistoryState& state);

// The records `user` (the signed-in user, or nothing) may see, newest first,
// pruned by the retention. Signed in: only that user's records, and the file
// is rewritten to hold just those. Signed out: only records without an owner;
// the file is left alone.
std::vector<Record> list(const HistoryLock& held, const std::optional<std::string>& user);
// The user signed in to the App's gateway now (nothing: nobody, or no gateway).
std::optional<std::string> signed_in_user(const host::App& app);

// ---- operations ----

// Adds a dictation to the history from a blocking-pool thread and returns at
// once; `state` counts the write until it ends. The owner is the user signed in to `gateway` now; the write is dropped
// when the retention is "off", the text is blank, or another user (or nobody)
// is signed in by the time it runs. Records of other owners leave the file
// with it.
void record(std::shared_ptr<HistoryState> state, std::shared_ptr<const account::GatewayState> gateway,
            uint64_t session_id, std::string mode, std::string text, std::optional<std::string> app_name, bool pasted,
            std::optional<std::string> reason);

// Removes the file (sign-out, "Clear"). A missing file is fine.
void clear(HistoryState& state);

// Start-up: prunes the file by the retention (all owners kept).
void on_launch(HistoryState& state);

// ---- commands (sync) ----

ipc::OrderedAnswer recent_list(const ipc::Call& call);   // -> list of items, newest first
ipc::Answer recent_copy(const ipc::Call& call);   // {id} -> null; "That text is no longer available."
ipc::Answer recent_clear(const ipc::Call& call);  // -> null

}  // namespace history::recent
