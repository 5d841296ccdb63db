// The meeting store: every meeting of a user is one folder on disk with one
// record in it, "meeting.json" (meetings/record.h). The folders are the whole
// state: no index and no cache; records are read whole whenever they are
// needed and every change rewrites the whole file, atomically.
//
//   auto store = app.state<meetings::MeetingStore>();      // the App's store
//   auto made = store->create(user_id, "Weekly", now, "recording", meetings::Mode::Hybrid);
//   ...                                                     // made->mark keeps it busy until
//   made->mark.release();                                   // the creator is done with it
//   auto changed = store->update(user_id, made->id, [](meetings::Meeting& m) { m.status = "ready"; });
//   auto dir = store->meeting_dir(user_id, id);             // "Unknown meeting." / "Sign in to use Meetings."
//   auto record = meetings::read(*dir);                     // nothing when missing or unreadable
//   auto rows = meetings::list_in(*store->owner_dir(user_id));   // newest first
//   auto mark = store->mark_busy(id);                       // while importing or recording it
//   if (store->busy(id)) return;                            // leave a busy meeting alone
//
// Layout: <data folder>/meetings/<owner folder>/<meeting id>/meeting.json.
// The owner folder is named by the user's id: an id made only of ASCII
// letters, digits and hyphens is the name as it stands; any other id gets a
// name such an id can never have ("_" and the id's bytes in hexadecimal), so
// two accounts never share a folder. A meeting id is 36 ASCII hexadecimal
// digits and hyphens (either case, used unchanged); new ones are lower-case
// version-4 UUIDs.
//
// The store's lock serialises every read-modify-write of a record and every
// creation or removal of a meeting folder; it is held for one meeting at a
// time and never across a network call. It is not re-entrant: a thread that
// holds it and asks for it again (say, a listener of "meeting-updated" that
// changes a meeting) is refused with "store_reentered" instead of waiting
// on itself. Readers (read, list_in) take no lock: the atomic write means
// they see the old record or the new one, never a torn file.
//
// "meeting-updated" {id} is announced while the lock is held, after each
// creation and after every update (changed or not, so windows re-read); the
// announcement never calls back into the store. A sync pass is asked for,
// after the lock is released, for every update that wrote a change.
//
// Any thread. Blocks on the disk; call off the main thread where records may
// be large.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "meetings/record.h"

namespace platform {
class Clock;
}

namespace meetings {

inline constexpr std::string_view UPDATED_EVENT = "meeting-updated";
inline constexpr std::string_view STORE_FOLDER = "meetings";
inline constexpr std::string_view RECORD_FILE = "meeting.json";

// The store's failures. Codes: "signed_out", "unknown_meeting", "no_data_folder",
// "random_unavailable", "store_reentered", and the file writer's "disk_full",
// "permission_denied", "io_error" (common/atomic_file.h).
inline constexpr std::string_view SIGN_IN_TO_USE_MEETINGS = "Sign in to use Meetings.";
inline constexpr std::string_view UNKNOWN_MEETING = "Unknown meeting.";
inline constexpr std::string_view CHOOSE_A_MODE = "Choose how to transcribe this meeting.";

// How a new meeting is transcribed and summarized; never stored itself.
enum class Mode { Local, Hybrid, Cloud };
// "local", "hybrid" or "cloud", exactly; anything else fails with CHOOSE_A_MODE.
common::Result<Mode> parse_mode(std::string_view text);

// 36 characters, each an ASCII hexadecimal digit or a hyphen.
bool is_meeting_id(std::string_view id);
// The owner folder's name for a user id; "" for the empty id (nobody).
std::string owner_folder_name(std::string_view user_id);
// Whether a path below the store's folder is a meeting's recording:
// <owner folder>/<meeting id>/"audio.m4a" or "audio.wav", and nothing else.
// The only files the pages' player may read by path.
bool is_recording_path(const std::filesystem::path& below_store);
// A recording path (above) in the owner folder of `user_id`; false for
// nobody (the empty id). What the signed-in user's player may read.
bool is_users_recording_path(std::string_view user_id, const std::filesystem::path& below_store);

// The longest "meeting.json" the store reads (a record of ten hours of talk is
// a few MiB). A longer one, or anything but a regular file in its place, is
// never read: the meeting counts as unreadable.
inline constexpr size_t MAX_RECORD_BYTES = size_t{16} << 20;
inline constexpr std::string_view MEETING_TOO_LARGE =
    "This meeting's record is too large to open (more than 16 MiB).";

// The record in a meeting folder, or nothing when "meeting.json" is missing,
// can't be read, is longer than MAX_RECORD_BYTES, or is not a valid record.
// Never logs.
std::optional<Meeting> read(const std::filesystem::path& meeting_dir);
// As read, telling why: Error{"meeting_too_large", MEETING_TOO_LARGE} for a
// record over the bound, else "Unknown meeting." for any other failure.
common::Result<Meeting> read_record(const std::filesystem::path& meeting_dir);
// Writes the record in its file form: to "meeting.json.tmp", flushed, then
// renamed over "meeting.json". A failure leaves the old record and returns the
// file system's text. The folder must exist. Only the store and sync's
// download (under lock()) write records.
common::Status write(const std::filesystem::path& meeting_dir, const Meeting& meeting);

// Notes and answers are made in the cloud: `summaryEngine`, or `engine`
// without one, is "cloud".
bool summarizes_in_cloud(const Meeting& meeting);
// The turns' texts joined with one space (turns without text left out, empty
// ones kept), cut to 140 Unicode characters. Nothing is trimmed.
std::string preview(const Meeting& meeting);
// The named speakers in order, without the exact names "You" and "Others",
// then the source channel when there is one.
std::vector<std::string> people(const Meeting& meeting);

// A row of the meeting list.
struct MeetingSummary {
  std::string id;
  std::string title;
  uint64_t created_at_ms = 0;
  std::optional<double> duration_seconds;  // none also when not a finite number
  std::string status;
  std::string preview;
  std::vector<std::string> tags;
  std::vector<std::string> people;
  bool operator==(const MeetingSummary&) const = default;
};
MeetingSummary summarize(const Meeting& meeting);
// The row as the windows receive it: "id", "title", "createdAtMs",
// "durationSeconds", "status", "preview", "tags", "people", in that order.
nlohmann::ordered_json to_json(const MeetingSummary& row);

// The rows of every readable record in an owner folder, newest first
// (createdAtMs, unsigned; equal ones in the folder's listing order). Entries
// without a valid record are left out without a message, but for a record
// over MAX_RECORD_BYTES, which gets one "[Meetings]" line on standard error;
// a folder that is missing or can't be listed gives no rows. Reads the
// records on a few threads at once.
std::vector<MeetingSummary> list_in(const std::filesystem::path& owner_dir);

// What the store needs of the program around it.
struct StoreEnv {
  // The application data folder; nothing when it can't be found.
  std::function<std::optional<std::filesystem::path>()> data_dir;
  // Wall-clock milliseconds since the Unix epoch.
  std::function<uint64_t()> now_ms;
  // Announces "meeting-updated" for the id to every window. Must not call
  // back into the store (see the lock above).
  std::function<void(const std::string& meeting_id)> announce;
};

// The store of the running program: the data folder under HOME, the
// desktop's clock, and the running App's windows for the announcements.
StoreEnv app_env(std::shared_ptr<platform::Clock> clock);

// Milliseconds since the Unix epoch by `clock`; 0 before the epoch.
uint64_t now_ms(const platform::Clock& clock);

class MeetingStore {
 public:
  explicit MeetingStore(StoreEnv env);
  MeetingStore(const MeetingStore&) = delete;
  MeetingStore& operator=(const MeetingStore&) = delete;

  // <data folder>/meetings/<owner folder>; not created here.
  common::Result<std::filesystem::path> owner_dir(std::string_view user_id) const;
  // The owner folder joined with the meeting id. The id is checked first, so
  // a malformed one is "Unknown meeting." even when nobody is signed in.
  // Makes nothing and does not look at the disk.
  common::Result<std::filesystem::path> meeting_dir(std::string_view user_id, std::string_view meeting_id) const;

  // Holds the store's lock until dropped. For work that must not interleave
  // with updates, such as writing a downloaded record.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    friend class MeetingStore;
    explicit Guard(MeetingStore& store);
    MeetingStore* store_;
    std::unique_lock<std::mutex> held_;
  };
  // "store_reentered" when the calling thread holds the lock already.
  common::Result<Guard> lock();

  // The update rule: under the lock, reads the record ("Unknown meeting."
  // when there is none), applies `change`, and when the record's tree
  // differs from before, moves `updatedAtMs` to max(now, stamp + 1) and
  // writes it. Announces the meeting either way (not when the write
  // failed), then, for a written change, asks for a sync pass. Answers
  // whether the record changed. `change` runs under the lock: it must be
  // quick and must not use the store.
  common::Result<bool> update(std::string_view user_id, std::string_view meeting_id,
                              const std::function<void(Meeting&)>& change);
  // The update rule setting `audioDevice` only, without asking for a sync
  // pass (sync's own bookkeeping of where a recording is).
  common::Result<bool> update_quietly(std::string_view user_id, std::string_view meeting_id,
                                      std::optional<AudioDevice> device);

  // Meetings being imported or recorded now. The importer and the recorder
  // hold a mark for as long as they work on a meeting; whatever must leave
  // such a meeting alone (deleting it or its audio, repairing its status,
  // retention, compression, sync) asks busy() first. A meeting may be marked
  // more than once and stays busy until its last mark is dropped. The marks
  // have a lock of their own, never held with the store's.
  class BusyMark {
   public:
    BusyMark(BusyMark&& other) noexcept;
    BusyMark& operator=(BusyMark&&) = delete;
    ~BusyMark() { release(); }
    // Drops the mark now; later calls (and the destructor) do nothing.
    void release();

   private:
    friend class MeetingStore;
    BusyMark(MeetingStore& store, std::string id);
    MeetingStore* store_;
    std::string id_;
  };
  BusyMark mark_busy(std::string meeting_id);
  // Exact comparison of the id.
  bool busy(std::string_view meeting_id) const;

  struct Created {
    std::string id;
    std::filesystem::path dir;
    // The new meeting's busy mark, taken before its folder exists and held by
    // the creator until it drops or release()s it (the recording or the import
    // is over, or the record was removed again). So a listing that runs
    // between the announcement and the creator's first change never takes
    // the new "transcribing" meeting for one a crash left behind.
    BusyMark mark;
  };
  // Makes a meeting folder and its first record: status "transcribing", one
  // unnamed speaker "s1", `autoTitle` on, `updatedAtMs` = `createdAtMs`;
  // `engine` and `summaryEngine` from the mode. Announces it, busy already.
  common::Result<Created> create(std::string_view user_id, std::string title, uint64_t created_at_ms,
                                 std::string source, Mode mode);

  // "meeting-updated" {id}.
  void announce(const std::string& meeting_id) const;
  uint64_t now_ms() const;

  // Sync passes: every request is counted; the hook, once set, is called
  // too, off the store's lock. It must return at once.
  void set_sync_hook(std::function<void()> hook);
  void request_sync();
  uint64_t sync_requests() const { return sync_requests_.load(); }

 private:
  common::Result<bool> apply(std::string_view user_id, std::string_view meeting_id,
                             const std::function<void(Meeting&)>& change, bool ask_for_sync);

  const StoreEnv env_;
  std::mutex lock_;
  // The thread holding lock_, so a second ask from it is refused, not a deadlock.
  std::atomic<std::thread::id> holder_{};
  mutable std::mutex hook_mu_;  // guards sync_hook_
  std::function<void()> sync_hook_;
  std::atomic<uint64_t> sync_requests_{0};
  mutable std::mutex busy_mu_;  // guards busy_
  std::map<std::string, int, std::less<>> busy_;  // id -> marks held
};

}  // namespace meetings
