/*
 * Keeps each meeting as one JSON record in a folder named after its id, below a folder named after
 * its owner, and creates, changes and lists those records. A change runs under the store's lock:
 * the record is read, handed to the caller's function, compared with what it was, and written back
 * only if it differs. Listeners hear the meeting's id either way, and a sync is requested once the
 * lock is free. Listing takes no lock and spreads its reading over several threads. Busy marks are
 * counted under a mutex of their own.
 */
#include "meetings/store.h"

#include <malloc.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/encoding.h"
#include "common/log.h"
#include "common/random.h"
#include "common/strict_document.h"
#include "host/app.h"
#include "host/atomic_file.h"
#include "meetings/codes.h"
#include "meetings/record_document.h"
#include "meetings/recording_file.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace meetings {
namespace {

namespace fs = std::filesystem;

// A UUID as text: 32 hex digits and 4 hyphens.
constexpr size_t MEETING_ID_LENGTH = 36;
constexpr size_t PREVIEW_CHARACTERS = 140;
// Longer ids are named by their digest: a folder name has at most 255 bytes.
constexpr size_t HEX_NAMED_ID_BYTES = 100;
// Records a list reads at once, at most, each on a thread of its own.
constexpr size_t LIST_THREADS = 4;
constexpr size_t RECORDS_PER_THREAD = 32;
// Records longer than this are read after the others, one after another on
// one thread, which keeps its storage from one to the next: the list's memory
// stays that of one such record (the largest takes some eight times its bytes
// to read) and the small ones, and is given back to the system afterwards.
constexpr uintmax_t LARGE_RECORD_BYTES = 1u << 20;

// Spelled out for ASCII, so the answer doesn't depend on the locale as std::isalnum's does.
bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

common::Error unknown_meeting() { return common::Error(codes::UNKNOWN_MEETING, std::string(UNKNOWN_MEETING)); }

// Whether `b` starts a character (is not a UTF-8 continuation byte).
bool starts_character(char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }

// Reads the record in `meeting_dir` into `meeting`, reusing its storage:
// the parser's error ("too_large" for a record over the bound) or the reader's.
common::Status read_into(common::strict_json::DocumentParser& parser, const fs::path& meeting_dir, Meeting& meeting) {
  auto root = parser.load(meeting_dir / RECORD_FILE, MAX_RECORD_BYTES);
  if (!root) return root.take_error();
  // After a failure `meeting` may hold a mix of old and new values; callers use it only when this
  // succeeds.
  return read_element_into(*root, meeting);
}

}  // namespace

common::Result<Mode> parse_mode(std::string_view text) {
  if (text == "local") return Mode::Local;
  if (text == "hybrid") return Mode::Hybrid;
  if (text == "cloud") return Mode::Cloud;
  return common::Error(codes::INVALID_MODE, std::string(CHOOSE_A_MODE));
}

// Checks the length and the characters, not where the hyphens stand. No slash or dot gets through,
// so an accepted id is a single path component.
bool is_meeting_id(std::string_view id) {
  return id.size() == MEETING_ID_LENGTH &&
         std::all_of(id.begin(), id.end(), [](char c) { return is_hex_digit(c) || c == '-'; });
}

std::string owner_folder_name(std::string_view user_id) {
  // An empty id passes this test too and gives an empty name, which owner_dir() answers as signed
  // out.
  if (std::all_of(user_id.begin(), user_id.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; })) {
    return std::string(user_id);
  }
  // "_" never occurs in the names above, so these can't meet them.
  if (user_id.size() <= HEX_NAMED_ID_BYTES) return "_" + common::hex_lower(user_id);
  // The result has 72 characters, 8 of prefix and 64 of hex. The "s" after the first underscore is
  // no hex digit, so it can't equal a hex name such as "_614062" (for "a@b").
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(user_id.data()), user_id.size(), digest);
  return "_sha256_" + common::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool is_recording_path(const fs::path& below_store) {
  std::vector<std::string> parts;
  for (const auto& part : below_store) parts.push_back(part.string());
  // Owner, meeting and file. A leading slash is a part of its own, and ".." fits none of the three
  // checks below.
  if (parts.size() != 3) return false;
  const std::string& owner = parts[0];
  const bool owner_name = !owner.empty() && std::all_of(owner.begin(), owner.end(), [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_';
  });
  return owner_name && is_meeting_id(parts[1]) && (parts[2] == RECORDING_M4A || parts[2] == RECORDING_WAV);
}

bool is_users_recording_path(std::string_view user_id, const fs::path& below_store) {
  // The shape check must come before the comparison: it ensures that begin() has a part to point
  // at.
  if (user_id.empty() || !is_recording_path(below_store)) return false;
  return below_store.begin()->string() == owner_folder_name(user_id);
}

// Drops the reason: a missing, broken or too large record all read as none. Use read_record()
// where the difference matters.
std::optional<Meeting> read(const fs::path& meeting_dir) {
  auto record = read_record(meeting_dir);
  if (!record) return std::nullopt;
  return std::move(*record);
}

common::Result<Meeting> read_record(const fs::path& meeting_dir) {
  auto parser = record_parser();
  Meeting meeting;
  if (auto st = read_into(parser, meeting_dir, meeting); !st) {
    if (st.error().code == "too_large") return common::Error(codes::MEETING_TOO_LARGE, std::string(MEETING_TOO_LARGE));
    // A missing file, bad JSON and a record that breaks the rules all get this same answer.
    return unknown_meeting();
  }
  return meeting;
}

common::Status write(const fs::path& meeting_dir, const Meeting& meeting) {
  // Transcripts are the user's own words: readable by the user alone.
  return host::write_file_atomically(meeting_dir / RECORD_FILE, file_text(meeting), 0600);
}

bool summarizes_in_cloud(const Meeting& meeting) {
  // A summary engine that is set wins: "local" keeps the notes local even when `engine` is
  // "cloud".
  return meeting.summary_engine.value_or(meeting.engine) == "cloud";
}

std::string preview(const Meeting& meeting) {
  std::string out;
  size_t characters = 0;
  // Appends as much of `text` as fits; false once the preview is full.
  auto add = [&](std::string_view text) {
    for (char c : text) {
      // Counts characters, not bytes: "é" takes two bytes and counts once. The limit is tested
      // only where a character starts, so the last one admitted still gets its remaining bytes and
      // is never cut in half.
      if (starts_character(c)) {
        if (characters == PREVIEW_CHARACTERS) return false;
        ++characters;
      }
      out += c;
    }
    return true;
  };
  bool first = true;
  for (const auto& turn : meeting.turns) {
    if (!turn.text) continue;
    // The space between two turns counts toward the limit as well.
    if (!first && !add(" ")) break;
    first = false;
    if (!add(*turn.text)) break;
  }
  return out;
}

std::vector<std::string> people(const Meeting& meeting) {
  std::vector<std::string> out;
  for (const auto& speaker : meeting.speakers) {
    // "You" and "Others" are labels, not names of people, so they are left out. Repeated names
    // stay repeated.
    if (speaker.name && *speaker.name != "You" && *speaker.name != "Others") out.push_back(*speaker.name);
  }
  if (meeting.source_channel) out.push_back(*meeting.source_channel);
  return out;
}

MeetingSummary summarize(const Meeting& meeting) {
  MeetingSummary row;
  row.id = meeting.id;
  row.title = meeting.title;
  row.created_at_ms = meeting.created_at_ms;
  // An infinite or NaN duration stays none in the row and so becomes null in its JSON.
  if (meeting.duration_seconds && std::isfinite(*meeting.duration_seconds)) row.duration_seconds = meeting.duration_seconds;
  row.status = meeting.status;
  row.preview = preview(meeting);
  row.tags = meeting.tags;
  row.people = people(meeting);
  return row;
}

nlohmann::ordered_json to_json(const MeetingSummary& row) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = row.id;
  out["title"] = row.title;
  out["createdAtMs"] = row.created_at_ms;
  out["durationSeconds"] = row.duration_seconds ? nlohmann::ordered_json(*row.duration_seconds) : nullptr;
  out["status"] = row.status;
  out["preview"] = row.preview;
  out["tags"] = row.tags;
  out["people"] = row.people;
  return out;
}

std::vector<MeetingSummary> list_in(const fs::path& owner_dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(owner_dir, ec);
  // An owner folder that can't be opened, such as one not made yet, gives an empty list rather
  // than an error.
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // the listing broke off: what was listed is read
    entries.push_back(it->path());
  }

  // One slot per entry: each thread writes only the slots whose index it drew, so the rows need no
  // lock.
  std::vector<std::optional<MeetingSummary>> rows(entries.size());
  std::atomic<size_t> next{0};
  std::mutex large_mu;
  std::vector<size_t> large;  // guarded by large_mu: the entries read at the end
  auto read_entry = [&](common::strict_json::DocumentParser& parser, Meeting& meeting, size_t i) {
    // Whatever else lies in the owner folder also arrives here; it fails to read and its slot
    // stays empty. Only a record over the bound is logged.
    auto st = read_into(parser, entries[i], meeting);
    if (st) {
      rows[i] = summarize(meeting);
    } else if (st.error().code == "too_large") {
      common::log_err("Meetings", "left out of the list: " + st.error().message);
    }
  };
  auto read_some = [&] {
    auto parser = record_parser();
    Meeting meeting;  // read into again and again: its turns keep their storage
    for (size_t i; (i = next.fetch_add(1)) < entries.size();) {
      std::error_code size_ec;
      const uintmax_t size = fs::file_size(entries[i] / RECORD_FILE, size_ec);
      // Records over MAX_RECORD_BYTES aren't put off: read_entry() has them refused and logged.
      // One whose size can't be told is tried there too.
      if (!size_ec && size > LARGE_RECORD_BYTES && size <= MAX_RECORD_BYTES) {
        std::lock_guard<std::mutex> held(large_mu);
        large.push_back(i);
        continue;
      }
      read_entry(parser, meeting, i);
    }
  };
  // 10 entries give 1 thread, 32 give 2, 96 or more give 4.
  const size_t threads = std::min(LIST_THREADS, 1 + entries.size() / RECORDS_PER_THREAD);
  {
    // The calling thread is one of the count, hence the loop from 1. The helpers are joined at the
    // closing brace, so `large` and `rows` can be used without a lock after it.
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(read_some);
    read_some();
  }
  if (!large.empty()) {
    {
      // The inner block ends the life of the parser and the meeting before the trim; otherwise
      // their storage would still be in use and couldn't be given back.
      auto parser = record_parser();
      Meeting meeting;
      for (size_t i : large) read_entry(parser, meeting, i);
    }
    ::malloc_trim(0);  // what reading them took goes back to the system now
  }

  std::vector<MeetingSummary> out;
  out.reserve(entries.size());
  for (auto& row : rows) {
    if (row) out.push_back(std::move(*row));
  }
  // Newest first; meetings created in the same millisecond keep the order of the directory
  // listing.
  std::stable_sort(out.begin(), out.end(),
                   [](const MeetingSummary& a, const MeetingSummary& b) { return a.created_at_ms > b.created_at_ms; });
  return out;
}

uint64_t now_ms(const platform::Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when made
  // unsigned.
  return since > 0 ? static_cast<uint64_t>(since) : 0;
}

StoreEnv app_env(std::shared_ptr<platform::Clock> clock) {
  StoreEnv env;
  env.data_dir = [] { return platform::app_data_dir(); };
  env.now_ms = [clock = std::move(clock)] { return meetings::now_ms(*clock); };
  env.announce = [](const std::string& id) {
    // Looks the app up at each announcement, so the environment can be built before there is an
    // app; without one nothing is sent.
    if (host::App* app = host::current_app()) app->emit(std::string(UPDATED_EVENT), {{"id", id}});
  };
  return env;
}

// ---- The store ----

MeetingStore::MeetingStore(StoreEnv env) : env_(std::move(env)) {}

common::Result<fs::path> MeetingStore::owner_dir(std::string_view user_id) const {
  const std::string name = owner_folder_name(user_id);
  // Only an empty user id gives an empty name. Without this check the path would be the store
  // folder itself, above all owners.
  if (name.empty()) return common::Error(codes::SIGNED_OUT, std::string(SIGN_IN_TO_USE_MEETINGS));
  auto data = env_.data_dir ? env_.data_dir() : std::nullopt;
  if (!data)
    return common::Error(codes::NO_DATA_FOLDER, "The folder for the program's data can't be found (HOME is not set).");
  return *data / STORE_FOLDER / name;
}

common::Result<fs::path> MeetingStore::meeting_dir(std::string_view user_id, std::string_view meeting_id) const {
  // Checked before the id becomes part of a path. The folder returned need not exist.
  if (!is_meeting_id(meeting_id)) return unknown_meeting();
  auto owner = owner_dir(user_id);
  if (!owner) return owner.take_error();
  return *owner / meeting_id;
}

MeetingStore::Guard::Guard(MeetingStore& store) : store_(&store), held_(store.lock_) {
  // Written only once the lock is held, so `holder_` names the thread that really has it.
  store.holder_.store(std::this_thread::get_id());
}

MeetingStore::Guard::Guard(Guard&& other) noexcept : store_(other.store_), held_(std::move(other.held_)) {
  // The guard moved from must not clear the holder when it is destroyed, since the lock lives on
  // in the new one.
  other.store_ = nullptr;
}

MeetingStore::Guard::~Guard() {
  // Runs before `held_` is destroyed and lets go of the lock. Clearing afterwards could wipe out
  // the id of the next holder.
  if (store_ != nullptr && held_.owns_lock()) store_->holder_.store(std::thread::id());
}

common::Result<MeetingStore::Guard> MeetingStore::lock() {
  // A thread can find its own id here only if it took the lock itself, so the test needs no lock.
  // It answers with an error where the thread would otherwise wait for itself.
  if (holder_.load() == std::this_thread::get_id()) {
    return common::Error(codes::STORE_REENTERED, "The meeting store was asked for again by the code holding it.");
  }
  return Guard(*this);
}

common::Result<MeetingStore::Created> MeetingStore::create(std::string_view user_id, std::string title,
                                                            uint64_t created_at_ms, std::string source, Mode mode) {
  auto guard = lock();
  if (!guard) return guard.take_error();
  auto id = common::random_uuid_v4();
  if (!id) return common::Error(codes::RANDOM_UNAVAILABLE, "The system's random source failed.");
  // Busy before anyone can see it: a listing between the announcement and
  // the creator's first change must leave it alone.
  BusyMark mark = mark_busy(*id);
  auto dir = meeting_dir(user_id, *id);
  if (!dir) return dir.take_error();
  std::error_code ec;
  // Also makes the owner's folder when this is the first meeting there.
  fs::create_directories(*dir, ec);
  if (ec) return common::Error(codes::IO_ERROR, "Could not create " + dir->string() + ": " + ec.message());

  Meeting m;
  m.id = *id;
  m.title = std::move(title);
  m.created_at_ms = created_at_ms;
  m.updated_at_ms = created_at_ms;
  m.source = std::move(source);
  // Hybrid splits the work: the transcript is made locally, the notes in the cloud. The other two
  // modes use one place for both.
  m.engine = mode == Mode::Cloud ? "cloud" : "local";
  m.summary_engine = mode == Mode::Local ? "local" : "cloud";
  m.status = "transcribing";
  m.speakers = {Speaker{"s1", std::nullopt}};
  m.auto_title = true;
  if (auto written = write(*dir, m); !written) return written.take_error();
  // Comes after the write, so a listener finds the record on disk. The lock is still held: a
  // listener that calls create() or update() on this thread gets STORE_REENTERED.
  announce(m.id);
  return Created{m.id, *dir, std::move(mark)};
}

common::Result<bool> MeetingStore::update(std::string_view user_id, std::string_view meeting_id,
                                          const std::function<void(Meeting&)>& change) {
  return apply(user_id, meeting_id, change, /*ask_for_sync=*/true);
}

common::Result<bool> MeetingStore::update_quietly(std::string_view user_id, std::string_view meeting_id,
                                                  std::optional<AudioDevice> device) {
  // The new device still moves `updatedAtMs` forward when it differs; only the sync request is
  // left out. A device of none takes the key out of the record.
  return apply(
      user_id, meeting_id, [&device](Meeting& m) { m.audio_device = device; }, /*ask_for_sync=*/false);
}

common::Result<bool> MeetingStore::apply(std::string_view user_id, std::string_view meeting_id,
                                         const std::function<void(Meeting&)>& change, bool ask_for_sync) {
  bool changed = false;
  {
    auto guard = lock();
    if (!guard) return guard.take_error();
    auto dir = meeting_dir(user_id, meeting_id);
    if (!dir) return dir.take_error();
    auto record = read(*dir);
    if (!record) return unknown_meeting();
    // `change` works on the record in place, so its earlier state is kept as a tree. Setting a
    // field to the value it had counts as no change.
    const nlohmann::json before = tree(*record);
    const uint64_t stamp = record->stamp();
    // Runs with the lock held, so it must not call back into the store's changing methods.
    change(*record);
    changed = tree(*record) != before;
    if (changed) {
      // Always forward, even when the clock stands still or runs back.
      const uint64_t next = stamp == std::numeric_limits<uint64_t>::max() ? stamp : stamp + 1;
      // With a stamp of 5000, a clock at 4000 gives 5001 and a clock at 9000 gives 9000. The
      // largest value stays as it is instead of wrapping to 0.
      record->updated_at_ms = std::max(now_ms(), next);
      if (auto written = write(*dir, *record); !written) return written.take_error();
    }
    announce(std::string(meeting_id));
  }
  // Outside the block above, so the hook runs without the store's lock and may use the store
  // itself.
  if (changed && ask_for_sync) request_sync();
  return changed;
}

MeetingStore::BusyMark::BusyMark(MeetingStore& store, std::string id) : store_(&store), id_(std::move(id)) {
  std::lock_guard<std::mutex> held(store.busy_mu_);
  // A count rather than a flag, as several marks may be held on one meeting; a new entry starts at
  // 0.
  ++store.busy_[id_];
}

MeetingStore::BusyMark::BusyMark(BusyMark&& other) noexcept : store_(other.store_), id_(std::move(other.id_)) {
  other.store_ = nullptr;
}

void MeetingStore::BusyMark::release() {
  if (store_ == nullptr) return;
  // Emptying `store_` first makes a second release do nothing, so one mark is never taken off
  // twice.
  MeetingStore* store = std::exchange(store_, nullptr);
  std::lock_guard<std::mutex> held(store->busy_mu_);
  auto it = store->busy_.find(id_);
  // With two marks the first release leaves 1 and the meeting stays busy; the second erases the
  // entry, which lets busy() test for presence alone.
  if (it != store->busy_.end() && --it->second == 0) store->busy_.erase(it);
}

MeetingStore::BusyMark MeetingStore::mark_busy(std::string meeting_id) { return BusyMark(*this, std::move(meeting_id)); }

bool MeetingStore::busy(std::string_view meeting_id) const {
  std::lock_guard<std::mutex> held(busy_mu_);
  return busy_.find(meeting_id) != busy_.end();
}

void MeetingStore::announce(const std::string& meeting_id) const {
  if (env_.announce) env_.announce(meeting_id);
}

// Without a clock this is 0, and an update then moves the stamp on by one.
uint64_t MeetingStore::now_ms() const { return env_.now_ms ? env_.now_ms() : 0; }

void MeetingStore::set_sync_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> held(hook_mu_);
  sync_hook_ = std::move(hook);
}

void MeetingStore::request_sync() {
  // Counted even when no hook is set.
  sync_requests_.fetch_add(1);
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> held(hook_mu_);
    // Copied so that the hook runs with the mutex free: it may set another hook, and a replacement
    // from another thread can't destroy the one running.
    hook = sync_hook_;
  }
  if (hook) hook();
}

}  // namespace meetings
