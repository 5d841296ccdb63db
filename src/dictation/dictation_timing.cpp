/*
 * Times each dictation session and turns it into one summary line for the development log.
 * Records::begin opens a record, marks and fields are added to it by session id, and finish
 * renders and removes it; the free begin and finish pass the resulting lines to emit. The open
 * records are shared under mu_, while the current session and the last end time are atomics used
 * outside that lock. Calls for a session without an open record change nothing in the list.
 */
#include "dictation/dictation_timing.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "dictation/dictation_state.h"
#include "host/dev_log.h"
#include "platform/clock.h"
#include "text/unicode.h"

namespace dictation::dictation_timing {
namespace {

// Counted in characters of the trimmed input, not in bytes.
constexpr size_t MAX_DYNAMIC_NAME_CHARS = 48;
constexpr size_t MAX_FIELD_VALUE_CHARS = 64;
// summary writes this same text as a literal and emit strips it again, so the two must change
// together.
constexpr std::string_view TAG_PREFIX = "[DictationTiming] ";

// A time before the epoch gives 0, the value begin takes as "no session has ended yet".
uint64_t to_wall_ms(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Whole milliseconds, rounded down: 1.9 ms gives 1. If `to` lies before `from` the result is 0,
// where a bare cast would wrap to a huge number.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// `b` must be 1 to 63, since 0 would shift by the full 64 bits, which is undefined; sip_round
// passes 13 to 32.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

uint64_t random_key() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

// Lowest byte first whatever the machine's own byte order, so the hashed bytes depend only on the
// value.
void append_le(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// SipHash-1-3: one round for each 8-byte word, then three closing rounds. The same keys and bytes
// give the same result.
uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  uint64_t v3 = 0x7465646279746573ULL ^ k1;
  const size_t n = bytes.size();
  const size_t whole = n - n % 8;
  // Through unsigned char first, so that a byte of 0x80 or more is not sign-extended over the rest
  // of the word.
  auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])); };
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    for (int j = 0; j < 8; ++j) m |= byte(i + j) << (8 * j);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The closing word holds the length modulo 256 in its top byte and the 0 to 7 leftover bytes
  // below, so inputs differing only in trailing zero bytes still feed different words. The 16
  // bytes from begin leave no remainder, so only the length, 16, goes in.
  uint64_t last = static_cast<uint64_t>(n & 0xFF) << 56;
  for (size_t j = 0; j < n % 8; ++j) last |= byte(whole + j) << (8 * j);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// Gives lower-case ASCII letters, digits and inner underscores: " Paste Done! " is trimmed,
// becomes "paste_done_", and ends as "paste_done". A name without an ASCII letter or digit gives
// an empty string, which mark_dynamic drops.
std::string normalize_mark_name(std::string_view name) {
  const std::u32string chars = text::unicode::to_scalars(name);
  size_t first = 0, last = chars.size();
  while (first < last && text::unicode::is_white_space(chars[first])) ++first;
  while (last > first && text::unicode::is_white_space(chars[last - 1])) --last;
  std::string out;
  for (size_t i = first; i < last && i - first < MAX_DYNAMIC_NAME_CHARS; ++i) {
    const char32_t c = chars[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '_';
    }
  }
  const size_t a = out.find_first_not_of('_');
  if (a == std::string::npos) return {};
  const size_t b = out.find_last_not_of('_');
  return out.substr(a, b - a + 1);
}

// Spaces and '=' become '_', so a value can't break the "name=value" pairs of the summary line:
// "en US=1" gives "en_US_1". Letter case is kept, and an empty value becomes "_" so that the pair
// still has a right-hand side.
std::string normalize_field_value(std::string_view value) {
  std::string out;
  size_t count = 0;
  // decode_next moves `i` past one character, while `count` limits the characters written.
  for (size_t i = 0; i < value.size() && count < MAX_FIELD_VALUE_CHARS; ++count) {
    const char32_t c = text::unicode::decode_next(value, i);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '/' || c == ':' || c == '_';
    out += kept ? static_cast<char>(c) : '_';
  }
  if (out.empty()) out = "_";
  return out;
}

// ---- one record ----

void Record::mark(MarkName name, uint64_t ms) {
  // A full list drops new marks, and a repeated name keeps its first time.
  if (marks.size() >= MAX_MARKS) return;
  for (const auto& m : marks) {
    if (m.name == name.view()) return;
  }
  marks.push_back({name.view(), ms});
}

// The last value wins, unlike marks. Replacing a field works even when the list is full; only a
// new name is dropped then.
void Record::set_field(std::string_view name, std::string_view value) {
  std::string normalized = normalize_field_value(value);
  for (auto& [existing, v] : fields) {
    if (existing == name) {
      v = std::move(normalized);
      return;
    }
  }
  if (fields.size() >= MAX_FIELDS) return;
  fields.emplace_back(std::string(name), std::move(normalized));
}

// Fields come before marks, each in the order first added; a mark "ws_connected" at 120 ms prints
// as " ws_connected_ms=120". Field names are written as given, without normalizing.
std::string Record::summary(std::chrono::steady_clock::time_point now) const {
  std::string line = "[DictationTiming] session=" + std::to_string(session_id) + " corr=" + correlation_id +
                     " platform=macos warm=" + (warm ? "true" : "false") +
                     " start_wall_ms=" + std::to_string(start_wall_ms) +
                     " total_ms=" + std::to_string(elapsed_ms(started, now));
  // Guarantees an outcome on every line, even when none was set.
  const bool has_outcome =
      std::any_of(fields.begin(), fields.end(), [](const auto& f) { return f.first == "outcome"; });
  if (!has_outcome) line += " outcome=unknown";
  for (const auto& [name, value] : fields) {
    line += ' ';
    line += name;
    line += '=';
    line += value;
  }
  for (const auto& m : marks) {
    line += ' ';
    line += m.name;
    line += "_ms=";
    line += std::to_string(m.ms);
  }
  return line;
}

// ---- the record set ----

Records::Records(std::shared_ptr<const platform::Clock> clock)
    : clock_(std::move(clock)), key0_(random_key()), key1_(random_key()) {}

std::chrono::steady_clock::time_point Records::steady_now() const { return clock_->steady_now(); }

uint64_t Records::wall_ms() const { return to_wall_ms(clock_->now()); }

// Call with mu_ held, and don't keep the pointer after unlocking: finish or an eviction may remove
// the record.
Record* Records::find(uint64_t session_id) {
  for (auto& r : sessions_) {
    if (r.session_id == session_id) return &r;
  }
  return nullptr;
}

const Record* Records::find(uint64_t session_id) const {
  for (const auto& r : sessions_) {
    if (r.session_id == session_id) return &r;
  }
  return nullptr;
}

uint64_t Records::current_session() const { return current_.load(); }

// Returns the summaries of evicted records rather than logging them, so the caller can write them
// after the lock is released.
std::vector<std::string> Records::begin(uint64_t session_id) {
  Record record;
  record.session_id = session_id;
  record.started = steady_now();
  record.start_wall_ms = wall_ms();
  const uint64_t last_end = last_end_wall_ms_.load(std::memory_order_relaxed);
  // Warm means an earlier session finished within WARM_WINDOW_MS. If the wall clock was set back,
  // the gap counts as 0: an end at 10000 and a start at 9500 is warm.
  record.warm = last_end != 0 &&
                (record.start_wall_ms > last_end ? record.start_wall_ms - last_end : 0) <= WARM_WINDOW_MS;
  // Reserved up to the limit Record::mark enforces, so adding a mark later never reallocates the
  // list.
  record.marks.reserve(MAX_MARKS);
  record.fields.reserve(MAX_FIELDS);
  record.marks.push_back({"hotkey_received", 0});

  std::vector<std::string> evicted;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Trims to MAX_OLDER_RECORDS before the new record goes in, so at most one more than that is
    // open. Eviction does not update the last end time, so it can't make a session warm.
    while (sessions_.size() > MAX_OLDER_RECORDS) {
      Record& oldest = sessions_.front();
      oldest.set_field("outcome", "abandoned");
      evicted.push_back(oldest.summary(steady_now()));
      sessions_.pop_front();
    }
    std::string hashed;
    append_le(hashed, wall_ms());
    // The sequence number keeps the hashed input different for two sessions begun in the same
    // millisecond.
    append_le(hashed, correlation_seq_.fetch_add(1));
    // 16 hexadecimal digits and the terminating zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(key0_, key1_, hashed)));
    record.correlation_id = hex;
    sessions_.push_back(std::move(record));
  }
  // Set after the record is in the list, so a caller that reads this id can already find its
  // record.
  current_.store(session_id);
  return evicted;
}

// Call with mu_ held.
void Records::mark_locked(uint64_t session_id, MarkName name, std::chrono::steady_clock::time_point at) noexcept {
  Record* r = find(session_id);
  if (r) r->mark(name, elapsed_ms(r->started, at));  // capacity was reserved at begin: no allocation
}

void Records::mark(uint64_t session_id, MarkName name) noexcept {
  const auto now = steady_now();  // before the lock: the mark times the caller, not the wait
  std::lock_guard<std::mutex> lock(mu_);
  mark_locked(session_id, name, now);
}

// Gives up the mark when another thread holds the lock, for callers that must not wait.
void Records::mark_nonblocking(uint64_t session_id, MarkName name) noexcept {
  const auto now = steady_now();
  std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  mark_locked(session_id, name, now);
}

void Records::mark_dynamic(uint64_t session_id, std::string_view name) noexcept {
  const auto now = steady_now();
  try {
    std::string normalized = normalize_mark_name(name);
    if (normalized.empty()) return;
    std::lock_guard<std::mutex> lock(mu_);
    Record* r = find(session_id);
    // Record::mark checks the limit and duplicates too, but by then the name would already sit in
    // owned_names with no mark using it.
    if (!r || r->marks.size() >= MAX_MARKS) return;
    for (const auto& m : r->marks) {
      if (m.name == normalized) return;
    }
    // The name is stored in the record first because the mark refers to this text instead of the
    // argument's.
    r->owned_names.push_back(std::move(normalized));
    r->mark(MarkName(MarkName::Owned{}, r->owned_names.back()), elapsed_ms(r->started, now));
  } catch (...) {
    // Out of memory: the mark is lost, the caller is not.
  }
}

void Records::set_field(uint64_t session_id, std::string_view name, std::string_view value) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mu_);
    if (Record* r = find(session_id)) r->set_field(name, value);
  } catch (...) {
  }
}

// `op` runs with mu_ held, so it must not call methods of Records that lock it, nor keep the
// reference. An exception from `op` is swallowed, and changes made before it stay.
void Records::with_session(uint64_t session_id, const std::function<void(Record&)>& op) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mu_);
    if (Record* r = find(session_id)) op(*r);
  } catch (...) {
  }
}

// Announces one finish call to wait for. After two defers the first finish returns nothing and the
// second closes the record; with one defer or none, the first finish closes it.
void Records::defer(uint64_t session_id) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  Record* r = find(session_id);
  if (r && r->pending_finishes != UINT32_MAX) ++r->pending_finishes;
}

std::optional<std::string> Records::finish(uint64_t session_id) {
  std::optional<std::string> line;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const Record& r) { return r.session_id == session_id; });
    if (it == sessions_.end()) return std::nullopt;
    if (it->pending_finishes > 0) --it->pending_finishes;
    if (it->pending_finishes > 0) return std::nullopt;
    line = it->summary(steady_now());
    sessions_.erase(it);
  }
  // Reached only when a record was really closed, so a deferred finish leaves the warm window
  // alone.
  last_end_wall_ms_.store(wall_ms(), std::memory_order_relaxed);
  uint64_t expected = session_id;
  // Clears the current session only if it is still this one: finishing 7 after 8 has begun leaves
  // 8 current.
  current_.compare_exchange_strong(expected, 0);
  return line;
}

// Names are copied into strings so that the result stays usable after the record is gone.
std::vector<std::pair<std::string, uint64_t>> Records::marks_of(uint64_t session_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::pair<std::string, uint64_t>> out;
  if (const Record* r = find(session_id)) {
    for (const auto& m : r->marks) out.emplace_back(std::string(m.name), m.ms);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> Records::fields_of(uint64_t session_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Record* r = find(session_id);
  return r ? r->fields : std::vector<std::pair<std::string, std::string>>{};
}

size_t Records::open_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sessions_.size();
}

// ---- output ----

void emit(const std::string& line) {
  std::string_view rest = line;
  // log_dev receives the tag as its own argument, so leaving the prefix in would pass it twice.
  if (rest.substr(0, TAG_PREFIX.size()) == TAG_PREFIX) rest.remove_prefix(TAG_PREFIX.size());
  host::log_dev("DictationTiming", rest);
}

void begin(host::App& app, uint64_t session_id) {
  for (const auto& line : state(app).timing.begin(session_id)) emit(line);
}

// Logs nothing while other finishes are pending or when the session has no open record.
void finish(host::App& app, uint64_t session_id) {
  if (auto line = state(app).timing.finish(session_id)) emit(*line);
}

}  // namespace dictation::dictation_timing
