// The meeting library's sync between the user's computers, through the
// account service's operation "sync_meetings". One pass compares the owner
// folder of the meeting store with the service's index of the user's
// meetings: it sends what is new or newer here and the deletions made here,
// removes what was deleted elsewhere and downloads what is new or newer
// elsewhere. Every conflict is decided here, by stamps (Meeting::stamp()).
// Only records travel; each names in `audioDevice` the computer that holds
// its recording, and each pass brings that up to date for this computer.
//
//   auto& passes = app.state<meeting_sync::MeetingSyncState>()->sync;
//   passes.soon(meeting_sync::app_env(app));               // debounced: one pass 4 s after the last ask
//   passes.run(meeting_sync::app_env(app), [](common::Status done) { ... });   // one pass now
//   auto here = meeting_sync::device(app);                 // this computer's id and name
//
// Passes:
// - One at a time: a pass holds the lock `running` (host/async_lock.h) from
//   its first step to its end; a pass asked for meanwhile is queued, without
//   blocking any thread, and then runs in full.
// - A pass runs on the blocking pool: its file work and its requests (the
//   account operation's 12 s budget each) block that thread.
// - Lock order: `running`, then the meeting store's lock, which a pass takes
//   for one meeting at a time (a removal, a download, a claim) and never
//   across a request.
// - Every request carries the owner of the pass's first step, so a change of
//   user during a pass fails its next request ("login_cancelled").
// - Ids are compared in ASCII lower case throughout: the index, the local
//   meetings, the state file and the downloads.
// - A meeting being imported or recorded (Env::busy) is never claimed, sent,
//   removed, fetched or overwritten.
// - A meeting folder whose record can't be read is left out of the pass
//   until it reads again: it is not sent as a deletion, not removed and not
//   overwritten by a download (and logged once).
// Log lines go to standard error, untimestamped, tagged "[meetings] ".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/service_client.h"
#include "common/result.h"
#include "host/async_lock.h"
#include "meetings/record.h"
#include "platform/clock.h"

namespace host {
class App;
}

namespace meetings {
class MeetingStore;
}

namespace meeting_sync {

inline constexpr std::chrono::milliseconds DEBOUNCE{4000};
inline constexpr size_t BATCH_OBJECTS = 50;
inline constexpr size_t BATCH_BYTES = 1'500'000;
inline constexpr size_t FETCH_GROUP = 3;
inline constexpr const char* STATE_FILE = ".sync.json";
inline constexpr const char* DEVICE_ID_KEY = "meetingDeviceId";
inline constexpr const char* NO_DEVICE_NAME = "your other computer";
inline constexpr size_t DEVICE_NAME_CHARACTERS = 80;

// ---- The wire ----

// One meeting as the service knows it; ids are lower-cased on reading.
struct IndexRow {
  std::string id;
  uint64_t updated_ms = 0;
  bool deleted = false;
  bool operator==(const IndexRow&) const = default;
};

// One meeting in full, in the reply to a fetch.
struct Record {
  std::string id;
  uint64_t updated_ms = 0;
  nlohmann::json meeting;
};

struct Reply {
  std::vector<IndexRow> index;   // required
  std::vector<Record> records;   // empty when absent
};

// Reads a reply of "sync_meetings". Members not listed above are ignored; a
// missing "index", a row without its three members, or an "updated_ms" that
// is not an unsigned integer fails with "invalid_reply" and a sentence.
common::Result<Reply> read_reply(const nlohmann::json& value);

// ---- This computer ----

// This computer as a record's `audioDevice` names it.
struct Device {
  std::string id;
  std::string name;
  bool operator==(const Device&) const = default;
};

// This computer's identity in one App: made by its first reader (a pass, the
// library's meeting and audio commands) and kept while the App lives, so a
// new computer name is seen at the next start. Any thread.
class DeviceIdentity {
 public:
  // The identity, made with `make` on the first call.
  Device get(const std::function<Device()>& make) {
    std::lock_guard<std::mutex> held(mu_);
    if (!made_) made_ = make();
    return *made_;
  }

 private:
  std::mutex mu_;  // guards made_
  std::optional<Device> made_;
};

// The App's identity (MeetingAiState::device), made from the settings and
// the desktop's computer name on first use. Blocks on first use (the
// settings file, the computer name): not on the main thread.
Device device(host::App& app);
// The text in "meetingDeviceId" when it holds a string; else a new random
// lower-case version-4 UUID, stored there (a failed save is ignored: the id
// then lasts as long as the identity that asked).
std::string device_id();
// The computer's name as the user reads it: decoded as UTF-8 (invalid bytes
// replaced), white space trimmed at both ends, its first 80 characters;
// "your other computer" when nothing is left.
std::string device_name(std::string_view computer_name);

// ---- What a pass works with ----

// The meetings of the owner folder, by record id in lower case.
struct Local {
  meetings::Meeting meeting;
  std::filesystem::path dir;  // its folder
};
struct Locals {
  std::map<std::string, Local> meetings;
  // Lower-cased names of meeting folders whose record can't be read now,
  // and of those the ones where "meeting.json" is there (damaged, not just
  // missing).
  std::set<std::string> unreadable;
  std::set<std::string> damaged;
};

// Lists the owner folder (nothing when it can't be listed): every folder
// named by a meeting id (36 hexadecimal digits and hyphens, either case)
// with a readable record goes into `meetings` under its record's `id`
// lower-cased (a later one of the same id replaces an earlier one); one
// without goes into `unreadable`. Other entries are skipped. Takes no lock.
Locals read_locals(const std::filesystem::path& owner_dir);

// The server as a pass sees it: id (lower case) -> (updated_ms, deleted);
// of two rows with the same id, the later counts.
using RemoteIndex = std::map<std::string, IndexRow>;
RemoteIndex index_of(const std::vector<IndexRow>& rows);

// What the last completed pass left for one owner: the ids that the server
// listed as live and that had a readable record here.
struct State {
  std::vector<std::string> synced;
  bool operator==(const State&) const = default;
};
// ".sync.json" of the owner folder: {"synced":[...]}, other keys ignored.
// Missing, unreadable or any other content: the empty state. Ids lower-cased.
State load_state(const std::filesystem::path& owner_dir);
// Writes {"synced":["id",...]} compactly through ".sync.json.tmp". Failures
// are ignored: the old file stays.
void save_state(const std::filesystem::path& owner_dir, const State& state);

// Whether a meeting may leave this computer: its status is "ready",
// "failed" or "stopped", and its transcript or its notes are made in the
// cloud (a fully local meeting never leaves).
bool shareable(const meetings::Meeting& meeting);

using Busy = std::function<bool(std::string_view meeting_id)>;

// The change objects of a pass, meetings first, then deletions:
// - {"id", "meeting": the record's tree, "updated_ms": its stamp} for each
//   shareable local meeting that is not busy and that the index has no row
//   for, or only an older one (a deletion row included);
// - when the index is not empty, {"deleted": true, "id", "updated_ms":
//   max(now, row + 1)} for each id of the state that the index lists as live
//   and that is neither among the local meetings nor an unreadable folder.
std::vector<nlohmann::json> changes_for(const Locals& locals, const RemoteIndex& index, const State& state,
                                        uint64_t now_ms, const Busy& busy);

// Cuts the change objects, in order, into batches of at most 50 objects and
// 1,500,000 bytes of compact JSON text. An object larger than that on its own
// is left out, with the line "[meetings] <id as JSON> is too large to sync
// (<size> bytes)".
std::vector<std::vector<nlohmann::json>> batches(const std::vector<nlohmann::json>& changes);

// The ids to download, ascending: live rows, not busy, not an unreadable
// folder, with no local meeting or only an older one.
std::vector<std::string> wanted(const RemoteIndex& index, const Locals& locals, const Busy& busy);

// ---- Passes ----

// What a pass needs of the program around it.
struct Env {
  std::shared_ptr<meetings::MeetingStore> store;
  // The signed-in user's id; nothing (or "") when nobody is signed in.
  std::function<std::optional<std::string>()> user;
  // Runs "sync_meetings" with `body` for `owner`, who must still be the
  // signed-in user; the reply read with read_reply, or the account code with
  // a sentence for the user (account_failure).
  std::function<common::Result<Reply>(const std::string& owner, const nlohmann::json& body)> call;
  // Whether the meeting is being imported or recorded now.
  Busy busy;
  // This computer (device()).
  std::function<Device()> device;
  // Time for the debounce.
  std::shared_ptr<platform::Clock> clock;
};

// A failed account operation of a pass, its code kept, in words for the
// user: "Sign in again to sync your meetings.", "Couldn't reach Sorvane to
// sync your meetings. Check your connection and try again.", ...
common::Error account_failure(const common::Error& failure);

// The running program's: the App's store, the account gateway's user, the
// account operation against `service` (nothing: the configured service),
// the App's identity and the desktop's clock. Keeps no reference to the App.
Env app_env(host::App& app);

struct Options {
  // From the last soon() to its pass.
  std::chrono::milliseconds debounce = DEBOUNCE;
  // The account service passes talk to; nothing: the configured one.
  std::optional<account::native_auth::ServiceSettings> service;
  // Where passes run; nothing: the runtime's blocking pool.
  host::AsyncLock::Executor executor;
};

// The passes of one App (MeetingAiState::sync). Thread-safe; any thread.
class Passes {
 public:
  explicit Passes(Options options = {});
  Passes(const Passes&) = delete;
  Passes& operator=(const Passes&) = delete;
  ~Passes();

  const Options& options() const;

  // Asks for a pass `debounce` from now; a later ask takes over, so a burst
  // gives one pass after its last ask. Returns at once, never fails. A pass
  // that fails writes "[meetings] sync failed: <text>".
  void soon(Env env);
  // One pass as soon as no other runs; `done` gets its outcome, on the
  // thread that ran it. Returns at once.
  void run(Env env, std::function<void(common::Status)> done);
  // No more passes: the waiting ask is dropped, later ones are ignored, and
  // a queued pass answers "stopped"; a pass already running ends by itself.
  void stop();

  // The asks so far (soon()).
  uint64_t generation() const;
  // Whether a pass runs or waits for its turn now.
  bool busy() const;

 private:
  // Shared with the tasks the passes run in, which may outlive this object.
  struct Core;
  std::shared_ptr<Core> core_;
};

// Removes a local meeting (its folder, under the store's lock) and announces
// it; a failed removal is dropped.
void delete_local(const Env& env, const std::string& owner, const Local& local);
// Stores one downloaded record, under the store's lock, when it reads as a
// meeting of the same id, is not busy, has no local copy as new or newer and
// no unreadable folder; announces it. `locals` tells where a local copy is.
void store_download(const Env& env, const std::string& owner, const Record& record, const Locals& locals);
// Brings `audioDevice` of the finished, idle local meetings up to date: this
// device where the recording is here, none where it names this device but
// the recording is gone (meetings::MeetingStore::update_quietly).
void claim_audio(const Env& env, const std::string& owner, const Locals& locals, const Device& device);

}  // namespace meeting_sync
