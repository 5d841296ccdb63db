#include "history/recent.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <system_error>

#include "account/gateway_port.h"
#include "common/strict_json.h"
#include "common/utf8.h"
#include "history/codes.h"
#include "host/app.h"
#include "host/atomic_file.h"
#include "host/runtime.h"
#include "host/settings.h"
#include "platform/pasteboard.h"
#include "platform/paths.h"
#include "text/rich_clipboard.h"
#include "text/unicode.h"

namespace history {

uint64_t HistoryState::now_ms() const {
  const auto since = clock_->now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void HistoryState::write_started() {
  std::lock_guard<std::mutex> lock(pending_mu_);
  ++pending_;
}

void HistoryState::write_finished() {
  std::lock_guard<std::mutex> lock(pending_mu_);
  if (--pending_ == 0) idle_.notify_all();
}

bool HistoryState::wait_for_pending_writes(std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(pending_mu_);
  return idle_.wait_for(lock, deadline, [this] { return pending_ == 0; });
}

}  // namespace history

namespace history::recent {
namespace {

// A history of 20 short lines is a few kilobytes; anything far larger is not
// ours to load on the main thread, and reads as unreadable.
constexpr uintmax_t MAX_FILE_BYTES = 16u * 1024 * 1024;

// The history holds the user's own words: only the user may read the file.
constexpr unsigned FILE_MODE = 0600;

// Counts one write from start to end; ends with the task even when the pool
// drops the task unrun (shutdown), so waiters are never stranded.
class PendingWrite {
 public:
  explicit PendingWrite(std::shared_ptr<HistoryState> state) : state_(std::move(state)) { state_->write_started(); }
  ~PendingWrite() { state_->write_finished(); }
  PendingWrite(const PendingWrite&) = delete;
  PendingWrite& operator=(const PendingWrite&) = delete;

 private:
  std::shared_ptr<HistoryState> state_;
};

// The bytes of the file; nothing when missing, unreadable or too large.
std::optional<std::string> read_bytes(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > MAX_FILE_BYTES) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::vector<Record> parse_file(std::string_view bytes) {
  std::vector<Record> out;
  if (!common::is_valid_utf8(bytes)) return out;
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    auto line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto record = parse_line(line)) out.push_back(std::move(*record));
    start = end + 1;
  }
  return out;
}

std::string to_bytes(const std::vector<Record>& records) {
  std::string out;
  for (const auto& r : records) {
    out += to_line(r);
    out += '\n';
  }
  return out;
}

// Writes `records` unless the file already holds exactly those bytes (a list
// that changed nothing does not touch the disk).
void write_if_changed(const std::filesystem::path& file, const std::vector<Record>& records,
                      const std::optional<std::string>& current) {
  if (records.empty() ? !current.has_value() : current && *current == to_bytes(records)) return;
  write(file, records);
}

std::vector<Record> owned_by(std::vector<Record> records, const std::optional<std::string>& owner) {
  std::erase_if(records, [&](const Record& r) { return r.owner != owner; });
  return records;
}

void remove_file(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// The writer of one record, on a blocking-pool thread.
void write_record(HistoryState& state, const account::GatewayState& gateway, Record record) {
  HistoryLock held = lock(state);
  const auto max_age = retention();
  const auto user = account::gateway_user(gateway);
  // A sign-out or a change of user since the dictation drops the record.
  if (!max_age || text::unicode::is_blank(record.text) || record.owner != user) return;
  auto file = path();
  if (!file) return;
  auto records = owned_by(read(*file), user);
  records.push_back(std::move(record));
  write(*file, prune(std::move(records), state.now_ms(), max_age));
}

// The App's history state; every App the shell builds has one.
HistoryState& state_of(const host::App& app) {
  auto state = app.state<HistoryState>();
  if (!state) throw std::logic_error("the App has no history::HistoryState");
  return *state;
}

}  // namespace

std::optional<std::string> signed_in_user(const host::App& app) { return account::gateway_user(app); }

std::optional<uint64_t> max_age_for(const std::optional<nlohmann::json>& stored) {
  if (stored && stored->is_string()) {
    const auto& v = stored->get_ref<const std::string&>();
    if (v == "off") return std::nullopt;
    if (v == "1h") return uint64_t{3'600'000};
    if (v == "7d") return uint64_t{604'800'000};
  }
  return DEFAULT_MAX_AGE_MS;
}

std::vector<Record> prune(std::vector<Record> records, uint64_t now, std::optional<uint64_t> max_age_ms) {
  if (!max_age_ms) return {};
  std::erase_if(records, [&](const Record& r) {
    const uint64_t age = r.created_at_ms > now ? 0 : now - r.created_at_ms;
    return age >= *max_age_ms;
  });
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.created_at_ms > b.created_at_ms; });
  if (records.size() > MAX_RECORDS) records.resize(MAX_RECORDS);
  return records;
}

std::optional<Record> parse_line(std::string_view line) {
  auto value = common::strict_json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  common::strict_json::ObjectReader r(*value, "recent record");
  Record out;
  out.id = r.required<std::string>("id");
  out.created_at_ms = r.required<uint64_t>("createdAtMs");
  out.owner = r.optional<std::string>("owner");
  out.mode = r.required<std::string>("mode");
  out.text = r.required<std::string>("text");
  out.app_name = r.optional<std::string>("appName");
  out.pasted = r.required<bool>("pasted");
  out.reason = r.optional<std::string>("reason");
  if (!r.ok()) return std::nullopt;
  return out;
}

std::string to_line(const Record& record) {
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  nlohmann::ordered_json j;
  j["id"] = record.id;
  j["createdAtMs"] = record.created_at_ms;
  j["owner"] = opt(record.owner);
  j["mode"] = record.mode;
  j["text"] = record.text;
  j["appName"] = opt(record.app_name);
  j["pasted"] = record.pasted;
  j["reason"] = opt(record.reason);
  // Text from a caller that is not UTF-8 is stored with U+FFFD in place of
  // the bad bytes rather than losing the whole record.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json to_item(const Record& record) {
  auto opt = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  return {{"id", record.id},
          {"createdAtMs", record.created_at_ms},
          {"mode", record.mode},
          {"text", record.text},
          {"appName", opt(record.app_name)},
          {"pasted", record.pasted},
          {"reason", opt(record.reason)}};
}

std::optional<std::filesystem::path> path() {
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / FILE_NAME;
}

std::vector<Record> read(const std::filesystem::path& file) {
  auto bytes = read_bytes(file);
  return bytes ? parse_file(*bytes) : std::vector<Record>{};
}

void write(const std::filesystem::path& file, const std::vector<Record>& records) {
  if (records.empty()) {
    remove_file(file);
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return;
  // A failed write leaves the previous file whole; the next change tries again.
  (void)host::write_file_atomically(file, to_bytes(records), FILE_MODE);
}

std::optional<uint64_t> retention() { return max_age_for(host::stored_setting(RETENTION_KEY)); }

HistoryLock lock(HistoryState& state) { return HistoryLock(state.lock_file(), state); }

std::vector<Record> list(const HistoryLock& held, const std::optional<std::string>& user) {
  auto file = path();
  if (!file) return {};
  const auto bytes = read_bytes(*file);
  auto records = prune(bytes ? parse_file(*bytes) : std::vector<Record>{}, held.state().now_ms(), retention());
  auto visible = owned_by(std::move(records), user);
  // Signed in, the file keeps only this user's surviving records; signed out
  // it is left for whoever signs in next.
  if (user) write_if_changed(*file, visible, bytes);
  return visible;
}

void record(std::shared_ptr<HistoryState> state, std::shared_ptr<const account::GatewayState> gateway,
            uint64_t session_id, std::string mode, std::string text, std::optional<std::string> app_name, bool pasted,
            std::optional<std::string> reason) {
  Record r;
  r.created_at_ms = state->now_ms();
  r.id = std::to_string(session_id) + "-" + std::to_string(r.created_at_ms);
  r.owner = account::gateway_user(*gateway);
  r.mode = std::move(mode);
  r.text = std::move(text);
  r.app_name = std::move(app_name);
  r.pasted = pasted;
  r.reason = std::move(reason);
  auto counted = std::make_shared<PendingWrite>(state);
  host::runtime::spawn_blocking(
      [state = std::move(state), gateway = std::move(gateway), r = std::move(r), counted]() mutable {
        write_record(*state, *gateway, std::move(r));
      });
}

void clear(HistoryState& state) {
  HistoryLock held = lock(state);
  if (auto file = path()) remove_file(*file);
}

void on_launch(HistoryState& state) {
  HistoryLock held = lock(state);
  auto file = path();
  if (!file) return;
  const auto bytes = read_bytes(*file);
  auto records = prune(bytes ? parse_file(*bytes) : std::vector<Record>{}, state.now_ms(), retention());
  write_if_changed(*file, records, bytes);
}

ipc::OrderedAnswer recent_list(const ipc::Call& call) {
  std::vector<Record> records;
  {
    HistoryLock held = lock(state_of(call.app()));
    records = list(held, signed_in_user(call.app()));
  }
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& r : records) items.push_back(to_item(r));
  return items;
}

ipc::Answer recent_copy(const ipc::Call& call) {
  const std::string& id = call.text("id");
  // The lock is held across the pasteboard write, so a clear or a sign-out
  // cannot slip in between finding the text and copying it.
  HistoryLock held = lock(state_of(call.app()));
  const auto records = list(held, signed_in_user(call.app()));
  auto found = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
  if (found == records.end()) return common::Error(codes::NOT_AVAILABLE, std::string(NO_LONGER_AVAILABLE));
  auto& pasteboard = call.app().desktop().pasteboard();
  pasteboard.clear_contents();
  auto written = text::rich_clipboard::set_string_for_type(pasteboard, found->text, platform::pasteboard_type::PLAIN_TEXT);
  if (!written) return written.take_error();
  return nlohmann::json(nullptr);
}

ipc::Answer recent_clear(const ipc::Call& call) {
  clear(state_of(call.app()));
  return nlohmann::json(nullptr);
}

}  // namespace history::recent
