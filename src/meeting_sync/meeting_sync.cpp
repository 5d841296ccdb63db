/*
 * Keeps a user's meeting folders and the account service's copy in step by comparing updated_ms
 * stamps. Passes::soon debounces requests and Passes::run queues them; both end in Core::pass, one
 * at a time behind an async lock. A pass claims local recordings, reads the folders, asks for the
 * server's index, uploads changes, removes meetings deleted elsewhere, fetches newer records and
 * saves the list of synced ids. That list lets the next pass tell a meeting deleted here from one
 * not yet downloaded. app_env connects all this to the running program.
 */
#include "meeting_sync/meeting_sync.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "account/account_operation.h"
#include "account/codes.h"
#include "account/gateway_port.h"
#include "account/native_auth.h"
#include "common/json_text.h"
#include "common/log.h"
#include "common/random.h"
#include "host/app.h"
#include "host/atomic_file.h"
#include "host/settings.h"
#include "meeting_sync/codes.h"
#include "meeting_sync/meeting_sync_state.h"
#include "meetings/recording_file.h"
#include "meetings/store.h"
#include "text/unicode.h"

namespace meeting_sync {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* LOG_TAG = "[meetings] ";

common::Error invalid(const std::string& what) {
  return common::Error(codes::INVALID_REPLY, "sync_meetings reply: " + what);
}

std::string lower(std::string_view id) { return text::unicode::ascii_lower(id); }

// "id" (text) and "updated_ms" (unsigned integer) of a row or record.
common::Result<std::pair<std::string, uint64_t>> id_and_stamp(const json& item, const char* what) {
  if (!item.is_object()) return invalid(std::string(what) + " is not an object");
  auto id = item.find("id");
  auto stamp = item.find("updated_ms");
  if (id == item.end() || !id->is_string()) return invalid(std::string(what) + " without a text \"id\"");
  // The JSON library keeps unsigned integers as a type of their own: a parsed 5 passes, while -5
  // and 5.0 are refused, and so is a value built in code from a signed int.
  if (stamp == item.end() || !stamp->is_number_unsigned()) {
    return invalid(std::string(what) + " without an unsigned integer \"updated_ms\"");
  }
  return std::pair{id->get<std::string>(), stamp->get<uint64_t>()};
}

// The compact text's length, as the account operation sends it.
size_t wire_bytes(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace).size(); }

// Stays at the maximum instead of wrapping to 0, which would make a deletion look older than
// everything else.
uint64_t after(uint64_t stamp) { return stamp == std::numeric_limits<uint64_t>::max() ? stamp : stamp + 1; }

// A meeting in any other status is neither uploaded nor has its recording claimed.
bool finished(const meetings::Meeting& meeting) {
  return meeting.status == "ready" || meeting.status == "failed" || meeting.status == "stopped";
}

// Without a busy callback no meeting counts as busy.
bool is_busy(const Busy& busy, std::string_view id) { return busy && busy(id); }

}  // namespace

// ---- The wire ----

common::Result<Reply> read_reply(const json& value) {
  if (!value.is_object()) return invalid("not an object");
  auto index = value.find("index");
  if (index == value.end() || !index->is_array()) return invalid("missing \"index\"");
  Reply reply;
  // One malformed row refuses the whole reply, so a pass never acts on part of an index, where a
  // missing row would read as a meeting the server doesn't have.
  for (const auto& row : *index) {
    auto head = id_and_stamp(row, "an index row");
    if (!head) return head.take_error();
    auto deleted = row.find("deleted");
    if (deleted == row.end() || !deleted->is_boolean()) return invalid("an index row without a boolean \"deleted\"");
    reply.index.push_back({lower(head->first), head->second, deleted->get<bool>()});
  }
  // Unlike the index, the records may be absent; replies to uploads are used for their index
  // alone.
  if (auto records = value.find("records"); records != value.end()) {
    if (!records->is_array()) return invalid("\"records\" is not an array");
    for (const auto& record : *records) {
      auto head = id_and_stamp(record, "a record");
      if (!head) return head.take_error();
      if (!record.contains("meeting")) return invalid("a record without \"meeting\"");
      reply.records.push_back({head->first, head->second, record["meeting"]});
    }
  }
  return reply;
}

// ---- This computer ----

Device device(host::App& app) {
  auto names = app.desktop().computer_name_handle();
  auto make = [&names] { return Device{device_id(), device_name(names->name())}; };
  auto state = app.state<MeetingSyncState>();
  return state ? state->device.get(make) : make();
}

std::string device_id() {
  // A stored value that isn't text counts as none and is replaced by a new id.
  if (auto stored = host::stored_setting(DEVICE_ID_KEY); stored && stored->is_string()) {
    return stored->get<std::string>();
  }
  // The system's random source does not fail in practice; an empty id then
  // names no record's computer, and the next start tries again.
  auto made = common::random_uuid_v4();
  if (!made) return "";
  (void)host::store_value(DEVICE_ID_KEY, *made);
  // Returned even when storing it failed; a later call that finds nothing stored makes a different
  // id.
  return *made;
}

std::string device_name(std::string_view computer_name) {
  // Decoding replaces invalid bytes with U+FFFD.
  const std::u32string chars = text::unicode::to_scalars(text::unicode::trim(text::unicode::to_utf8(
      text::unicode::to_scalars(computer_name))));
  if (chars.empty()) return NO_DEVICE_NAME;
  // The cut counts code points, not bytes, so it can't split a UTF-8 sequence.
  return text::unicode::to_utf8(std::u32string_view(chars).substr(0, DEVICE_NAME_CHARACTERS));
}

// ---- What a pass works with ----

Locals read_locals(const fs::path& owner_dir) {
  Locals out;
  std::error_code ec;
  fs::directory_iterator it(owner_dir, ec);
  // An owner folder that doesn't exist yet gives an empty result, not an error, so a first pass
  // can still download.
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // the listing broke off: what was listed counts
    const fs::path dir = it->path();
    const std::string name = dir.filename().string();
    std::error_code type_ec;
    if (!meetings::is_meeting_id(name) || !it->is_directory(type_ec)) continue;
    auto record = meetings::read(dir);
    if (!record) {
      // Every meeting folder without a readable record goes into unreadable, which shields it from
      // being overwritten or reported as deleted. Only those where the record file exists are also
      // damaged, so a folder with no record yet isn't logged.
      out.unreadable.insert(lower(name));
      std::error_code exists_ec;
      if (fs::exists(dir / meetings::RECORD_FILE, exists_ec)) out.damaged.insert(lower(name));
      continue;
    }
    // Keys are in lower case to match the index, while Local keeps the record's own spelling and
    // the real folder path for disk and store calls.
    std::string key = lower(record->id);
    out.meetings.insert_or_assign(std::move(key), Local{std::move(*record), dir});
  }
  return out;
}

RemoteIndex index_of(const std::vector<IndexRow>& rows) {
  RemoteIndex index;
  for (const auto& row : rows) {
    IndexRow kept = row;
    kept.id = lower(row.id);
    // If an id appears twice, the later row wins.
    index.insert_or_assign(kept.id, kept);
  }
  return index;
}

State load_state(const fs::path& owner_dir) {
  std::ifstream in(owner_dir / STATE_FILE, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions off, broken text parses to a discarded value, which is not an object and so
  // gives the empty state. From an empty state a pass sends no deletions, and a meeting removed
  // here but live on the server is downloaded again.
  const json value = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return {};
  auto synced = value.find("synced");
  if (synced == value.end() || !synced->is_array()) return {};
  State state;
  for (const auto& id : *synced) {
    if (!id.is_string()) return {};
    state.synced.push_back(lower(id.get<std::string>()));
  }
  return state;
}

void save_state(const fs::path& owner_dir, const State& state) {
  std::string text = "{\"synced\":[";
  for (size_t i = 0; i < state.synced.size(); ++i) {
    if (i > 0) text += ',';
    common::json_text::append_string(text, state.synced[i]);
  }
  text += "]}";
  (void)host::write_file_atomically(owner_dir / STATE_FILE, text, 0600);
}

bool shareable(const meetings::Meeting& meeting) {
  // A meeting with the "local" engine stays on this computer unless its notes are made in the
  // cloud; for other engines being finished is enough.
  return finished(meeting) && (meeting.engine != "local" || meetings::summarizes_in_cloud(meeting));
}

// Works out what to send: first records newer than the server's row, then deletions for ids that
// were synced before, are live on the server and have no folder here.
std::vector<json> changes_for(const Locals& locals, const RemoteIndex& index, const State& state, uint64_t now_ms,
                              const Busy& busy) {
  std::vector<json> out;
  for (const auto& [id, local] : locals.meetings) {
    const auto& meeting = local.meeting;
    if (!shareable(meeting) || is_busy(busy, meeting.id)) continue;
    auto row = index.find(id);
    // A server row with the same or a higher stamp wins, deleted or not. With a row at 100, a copy
    // at 100 is not sent and one at 101 is, even over a deletion.
    if (row != index.end() && row->second.updated_ms >= meeting.stamp()) continue;
    out.push_back({{"id", meeting.id}, {"meeting", meetings::tree(meeting)}, {"updated_ms", meeting.stamp()}});
  }
  if (index.empty()) return out;
  // As a set, so an id listed twice in the state file gives one deletion.
  const std::set<std::string> synced(state.synced.begin(), state.synced.end());
  for (const auto& id : synced) {
    auto row = index.find(id);
    if (row == index.end() || row->second.deleted) continue;
    // Here still, or a folder whose record can't be read now: not removed here.
    if (locals.meetings.count(id) || locals.unreadable.count(id)) continue;
    // The stamp has to beat the server's row even when this computer's clock is behind: with now
    // at 900 and the row at 1000 it is 1001, with now at 2000 it is 2000.
    out.push_back({{"deleted", true}, {"id", id}, {"updated_ms", std::max(now_ms, after(row->second.updated_ms))}});
  }
  return out;
}

// Packs changes in their order and tries only the last batch. Sizes of 60, 50 and 30 percent of
// BATCH_BYTES give [60] and [50, 30], though 30 would also have fitted the first.
std::vector<std::vector<json>> batches(const std::vector<json>& changes) {
  std::vector<std::vector<json>> out;
  size_t last_bytes = 0;
  for (const auto& change : changes) {
    const size_t size = wire_bytes(change);
    // A change too big for any batch is logged and left out, so it doesn't hold up the others.
    if (size > BATCH_BYTES) {
      const json id = change.is_object() && change.contains("id") ? change["id"] : json(nullptr);
      common::write_err_line(std::string(LOG_TAG) + id.dump(-1, ' ', false, json::error_handler_t::replace) +
                             " is too large to sync (" + std::to_string(size) + " bytes)");
      continue;
    }
    // last_bytes sums the changes alone; commas and the enclosing request aren't counted in the
    // limit.
    if (!out.empty() && out.back().size() < BATCH_OBJECTS && last_bytes + size <= BATCH_BYTES) {
      out.back().push_back(change);
      last_bytes += size;
    } else {
      out.push_back({change});
      last_bytes = size;
    }
  }
  return out;
}

std::vector<std::string> wanted(const RemoteIndex& index, const Locals& locals, const Busy& busy) {
  std::vector<std::string> out;
  for (const auto& [id, row] : index) {
    if (row.deleted || locals.unreadable.count(id) || is_busy(busy, id)) continue;
    auto local = locals.meetings.find(id);
    // On equal stamps the local copy is kept and nothing is fetched.
    if (local != locals.meetings.end() && local->second.meeting.stamp() >= row.updated_ms) continue;
    // Asked again with the record's own spelling, because the index id was put in lower case and a
    // busy mark may be held under the original one.
    if (local != locals.meetings.end() && is_busy(busy, local->second.meeting.id)) continue;
    out.push_back(id);
  }
  return out;  // the map's order: ascending bytes
}

// ---- One meeting at a time, under the store's lock ----

void delete_local(const Env& env, const std::string& owner, const Local& local) {
  (void)owner;  // the folder was found in the owner's folder
  std::error_code ec;
  {
    // The inner scope ends the store's lock before the announcement, which is made only if the
    // folder was removed without an error.
    auto guard = env.store->lock();
    if (!guard) return;
    fs::remove_all(local.dir, ec);
  }
  if (!ec) env.store->announce(local.meeting.id);
}

void store_download(const Env& env, const std::string& owner, const Record& record, const Locals& locals) {
  const std::string id = lower(record.id);
  auto meeting = meetings::read_tree<meetings::Meeting>(record.meeting);
  if (!meeting) {
    common::write_err_line(std::string(LOG_TAG) + "couldn't read synced meeting " + id);
    return;
  }
  // The id inside the meeting must match the one the record came under, letter case aside;
  // otherwise one meeting's data could land in another's folder.
  if (lower(meeting->id) != id || locals.unreadable.count(id)) return;
  if (is_busy(env.busy, meeting->id) || is_busy(env.busy, id)) return;
  // A record's id is its folder's name: a local copy keeps its folder.
  fs::path dir;
  if (auto local = locals.meetings.find(id); local != locals.meetings.end()) {
    dir = local->second.dir;
  } else {
    auto resolved = env.store->meeting_dir(owner, meeting->id);
    if (!resolved) return;
    dir = *resolved;
  }
  // Compared with letter case: if the folder here is named in capitals and the download spells its
  // id in small letters, nothing is written, as record id and folder name would then differ.
  if (dir.filename() != meeting->id) return;
  {
    auto guard = env.store->lock();
    if (!guard) return;
    // Read again under the lock: locals dates from before the network calls, and an edit made
    // since then may carry a newer stamp.
    if (auto current = meetings::read(dir)) {
      if (current->stamp() >= record.updated_ms) return;  // the local copy wins a tie
    } else {
      std::error_code ec;
      if (fs::exists(dir / meetings::RECORD_FILE, ec)) return;  // damaged since the listing: left alone
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return;
    if (!meetings::write(dir, *meeting)) return;
  }
  env.store->announce(meeting->id);
}

// Makes each finished meeting's audio_device agree with what is on this disk, speaking only for
// this computer.
void claim_audio(const Env& env, const std::string& owner, const Locals& locals, const Device& device) {
  for (const auto& [id, local] : locals.meetings) {
    const auto& meeting = local.meeting;
    if (!finished(meeting) || is_busy(env.busy, meeting.id)) continue;
    // Stays empty when the recording is gone but the record still names this device, so the update
    // below withdraws the claim. With a recording here it becomes this device, whatever the record
    // named before.
    std::optional<meetings::AudioDevice> want;
    if (meetings::recording_file(local.dir)) {
      want = meetings::AudioDevice{device.id, device.name};
    } else if (!meeting.audio_device || meeting.audio_device->id != device.id) {
      continue;  // not here, and named elsewhere or nowhere: not ours to say
    }
    // Nothing is written when the record already says so, which spares a store update for each
    // meeting on each pass.
    if (want == meeting.audio_device) continue;
    (void)env.store->update_quietly(owner, local.dir.filename().string(), want);
  }
}

// ---- Passes ----

struct Passes::Core : std::enable_shared_from_this<Passes::Core> {
  explicit Core(Options o) : options(std::move(o)), running(options.executor) {}

  common::Status pass(const Env& env);
  void run(Env env, std::function<void(common::Status)> done);
  // Writes the line for a damaged folder once, until it reads again.
  void report_damaged(const std::set<std::string>& damaged);

  // Must stay declared before running, whose initializer reads options.executor: members are built
  // in declaration order.
  const Options options;
  host::AsyncLock running;  // one pass at a time; taken before the store's lock
  mutable std::mutex mu;    // guards everything below
  // Raised by each soon that arms a timer; a timer callback holding an older number does nothing.
  uint64_t generation = 0;
  // The clock that armed the timer, kept because the cancel has to go to that one and a later Env
  // may bring another. Set and reset together with timer.
  std::shared_ptr<platform::Clock> timer_clock;
  std::optional<platform::TimerId> timer;
  bool stopped = false;
  std::set<std::string> reported;  // damaged folders already logged
};

Passes::Passes(Options options) : core_(std::make_shared<Core>(std::move(options))) {}

// Doesn't wait for a pass under way: timers and queued passes share ownership of the core and may
// outlive this object.
Passes::~Passes() { stop(); }

const Options& Passes::options() const { return core_->options; }

uint64_t Passes::generation() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->generation;
}

bool Passes::busy() const { return core_->running.held(); }

void Passes::soon(Env env) {
  auto& c = *core_;
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.stopped || !env.clock) return;
  // Each ask restarts the wait, so three asks within the debounce time give one pass: mine is 1, 2
  // and 3, and only the callback holding 3 still matches. The number also covers a callback that
  // had already started when its timer was cancelled.
  const uint64_t mine = ++c.generation;
  if (c.timer && c.timer_clock) c.timer_clock->cancel(*c.timer);
  c.timer_clock = env.clock;
  auto clock = env.clock;
  c.timer = clock->after(c.options.debounce, [core = core_, mine, env = std::move(env)]() mutable {
    {
      std::lock_guard<std::mutex> held(core->mu);
      // A later ask took over, or the program is quitting.
      if (core->stopped || core->generation != mine) return;
      core->timer.reset();
      core->timer_clock.reset();
    }
    // Called after mu is released, since run locks it again and std::mutex is not recursive.
    core->run(std::move(env), [](common::Status done) {
      if (!done) common::write_err_line(std::string(LOG_TAG) + "sync failed: " + done.error().message);
    });
  });
}

void Passes::run(Env env, std::function<void(common::Status)> done) { core_->run(std::move(env), std::move(done)); }

void Passes::Core::run(Env env, std::function<void(common::Status)> done) {
  // The closure owns the core and the Env, so both last while the pass waits for its turn.
  running.acquire([core = shared_from_this(), env = std::move(env),
                   done = std::move(done)](host::AsyncLock::Held held) {
    common::Status outcome;
    bool quitting = false;
    {
      std::lock_guard<std::mutex> lock(core->mu);
      // Looked at only once the turn has come, so passes queued before stop end with STOPPED
      // instead of starting.
      quitting = core->stopped;
    }
    if (quitting) {
      outcome = common::Error(codes::STOPPED, "Sync stopped: the program is quitting.");
    } else {
      try {
        // An exception becomes an ordinary failure, so the lock is still released and done still
        // gets its answer.
        outcome = core->pass(env);
      } catch (const std::exception& e) {
        outcome = common::Error(codes::SYNC_FAILED, e.what());
      }
    }
    // Released before done runs, so a slow callback doesn't hold up the next pass and one that
    // asks for another pass doesn't find this one in its way.
    held.release();
    if (done) done(std::move(outcome));
  });
}

// Final, as nothing clears stopped again: soon then does nothing and run answers STOPPED. A pass
// already running goes on to its end.
void Passes::stop() {
  auto& c = *core_;
  std::lock_guard<std::mutex> lock(c.mu);
  c.stopped = true;
  if (c.timer && c.timer_clock) c.timer_clock->cancel(*c.timer);
  c.timer.reset();
  c.timer_clock.reset();
}

void Passes::Core::report_damaged(const std::set<std::string>& damaged) {
  std::vector<std::string> fresh;
  {
    std::lock_guard<std::mutex> lock(mu);
    // One that reads again may be reported again when it breaks again.
    std::erase_if(reported, [&](const std::string& id) { return !damaged.count(id); });
    for (const auto& id : damaged) {
      if (reported.insert(id).second) fresh.push_back(id);
    }
  }
  for (const auto& id : fresh) {
    common::write_err_line(std::string(LOG_TAG) + "the record of meeting " + id +
                           " can't be read; it stays out of sync until it can");
  }
}

common::Status Passes::Core::pass(const Env& env) {
  const auto user = env.user ? env.user() : std::nullopt;
  // With nobody signed in there is nothing to sync, which counts as success.
  if (!user || user->empty()) return {};
  // Fixed for the whole pass and sent with every call, so an account change midway doesn't mix two
  // users' meetings.
  const std::string owner = *user;
  auto owner_dir = env.store->owner_dir(owner);
  if (!owner_dir) return owner_dir.take_error();

  const Device here = env.device ? env.device() : Device{};
  // Claims come before the read that feeds the uploads, so records sent below already name the
  // right computer.
  claim_audio(env, owner, read_locals(*owner_dir), here);
  const State state = load_state(*owner_dir);
  // Read again: the claims are in this map.
  const Locals locals = read_locals(*owner_dir);
  report_damaged(locals.damaged);

  // An empty request changes nothing and just brings the index to compare with.
  auto first = env.call(owner, json::object());
  if (!first) return first.take_error();
  RemoteIndex index = index_of(first->index);
  const uint64_t now = env.store->now_ms();

  // The changes are worked out once, from the first index. Each reply then replaces index, so the
  // deletion and download steps below see the server as it is after the uploads.
  for (auto& batch : batches(changes_for(locals, index, state, now, env.busy))) {
    auto reply = env.call(owner, {{"changes", std::move(batch)}});
    // Ending early leaves the state file as it was, so the next pass finds any deletion the server
    // hasn't taken yet.
    if (!reply) return reply.take_error();
    index = index_of(reply->index);
  }

  // Deleted elsewhere: removed here unless the copy here is newer or busy.
  if (!locals.meetings.empty()) {
    for (const auto& [id, row] : index) {
      if (!row.deleted) continue;
      auto local = locals.meetings.find(id);
      if (local == locals.meetings.end()) continue;
      // Here a tie goes to the server: a copy stamped 100 is removed by a deletion at 100, while
      // one at 101 stays.
      if (local->second.meeting.stamp() > row.updated_ms || is_busy(env.busy, local->second.meeting.id)) continue;
      delete_local(env, owner, local->second);
    }
  }

  const auto ids = wanted(index, locals, env.busy);
  // With a FETCH_GROUP of 2, five ids would go out as 2, 2 and 1; with no ids there is no call.
  for (size_t start = 0; start < ids.size(); start += FETCH_GROUP) {
    json group = json::array();
    for (size_t i = start; i < std::min(ids.size(), start + FETCH_GROUP); ++i) group.push_back(ids[i]);
    auto reply = env.call(owner, {{"fetch", std::move(group)}});
    if (!reply) return reply.take_error();
    for (const auto& record : reply->records) store_download(env, owner, record, locals);
  }

  // The server's live meetings with a readable record here; one whose folder
  // can't be read now keeps the place it had.
  const Locals after_pass = read_locals(*owner_dir);
  const std::set<std::string> before(state.synced.begin(), state.synced.end());
  State next;
  for (const auto& [id, row] : index) {
    if (row.deleted) continue;
    // A meeting whose download was not stored isn't listed, or the next pass would take its
    // absence for a deletion here and delete it on the server. An unreadable folder is listed only
    // if it was before.
    if (after_pass.meetings.count(id) || (after_pass.unreadable.count(id) && before.count(id))) {
      next.synced.push_back(id);
    }
  }
  std::error_code ec;
  // A user without any meetings may have no folder yet, and the state file needs one.
  fs::create_directories(*owner_dir, ec);
  if (ec) return common::Error(codes::IO_ERROR, "Could not create " + owner_dir->string() + ": " + ec.message());
  save_state(*owner_dir, next);
  return {};
}

// ---- The running program ----

common::Error account_failure(const common::Error& failure) {
  // The account area's own codes, and the ones its service answers with.
  static constexpr std::pair<std::string_view, std::string_view> SENTENCES[] = {
      {account::codes::REAUTH_REQUIRED, "Sign in again to sync your meetings."},
      {account::codes::INVALID_STORED_CREDENTIAL, "Sign in again to sync your meetings."},
      {account::codes::LOGIN_CANCELLED, "The account changed while your meetings were syncing. They sync again on their own."},
      {account::codes::SECURE_STORAGE_UNAVAILABLE, "Sorvane couldn't read your sign-in to sync your meetings. Try again."},
      {"rate_limited", "Your meetings synced too often just now. Try again in a moment."},
      {"account_rate_limited", "Your meetings synced too often just now. Try again in a moment."},
      {account::codes::NATIVE_AUTH_UNAVAILABLE, "Couldn't reach Sorvane to sync your meetings. Check your connection and try again."},
      {"account_unavailable", "Couldn't reach Sorvane to sync your meetings. Check your connection and try again."},
  };
  // The code is kept and only the text changes, so callers can still tell failures apart; a code
  // not in the table gets the general sentence below.
  for (const auto& [code, sentence] : SENTENCES) {
    if (failure.code == code) return common::Error(failure.code, std::string(sentence));
  }
  return common::Error(failure.code, "Sorvane couldn't sync your meetings right now. Try again in a moment.");
}

Env app_env(host::App& app) {
  Env env;
  env.store = app.state<meetings::MeetingStore>();
  // Asks for the user when called, so a pass that waited works for whoever is signed in when it
  // starts.
  env.user = [gateway = app.state<account::GatewayState>()]() -> std::optional<std::string> {
    return gateway ? account::gateway_user(*gateway) : std::nullopt;
  };
  auto state = app.state<MeetingSyncState>();
  // Settings given in the options take precedence over the configured ones; the choice is made
  // once per Env.
  const auto service = state && state->sync.options().service ? *state->sync.options().service
                                                               : account::native_auth::ServiceSettings::configured();
  env.call = [auth = app.state<account::NativeAuthState>(), service](const std::string& owner,
                                                                     const json& body) -> common::Result<Reply> {
    if (!auth) return account_failure(common::Error::code_only(codes::NATIVE_AUTH_UNAVAILABLE));
    auto value = account::native_auth::account_operation(*auth, "sync_meetings", body, owner, service);
    if (!value) return account_failure(value.error());
    return read_reply(*value);
  };
  // The meetings the importer or the recorder hold busy marks for in the store.
  env.busy = [weak = std::weak_ptr<meetings::MeetingStore>(env.store)](std::string_view id) {
    auto store = weak.lock();
    return store && store->busy(id);
  };
  // Weak, because a waiting pass carries this Env: a strong pointer would let it keep alive the
  // very state that owns the passes. Once the state is gone the device is worked out directly.
  env.device = [weak = std::weak_ptr<MeetingSyncState>(state), names = app.desktop().computer_name_handle()] {
    auto make = [&names] { return Device{device_id(), device_name(names->name())}; };
    auto held = weak.lock();
    return held ? held->device.get(make) : make();
  };
  env.clock = app.desktop().clock_handle();
  return env;
}

}  // namespace meeting_sync
