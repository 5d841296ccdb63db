#include "dictation/dictation_timing.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include "text/unicode.h"

namespace dictation::dictation_timing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t MAX_MARKS = 96;
constexpr size_t MAX_OLDER_RECORDS = 3;
constexpr size_t MAX_DYNAMIC_NAME_CHARS = 48;

struct Record {
  uint64_t session_id = 0;
  Clock::time_point started;
  std::vector<std::pair<std::string, uint64_t>> marks;
};

// Guards SESSIONS (open records, oldest first). Written by every stage of a
// dictation on its own thread.
std::mutex SESSIONS_MUTEX;
std::deque<Record> SESSIONS;
// The newest record's session id: stored at begin, cleared by compare-and-swap at finish.
std::atomic<uint64_t> CURRENT_SESSION{0};

Record* find(uint64_t session_id) {
  for (auto& r : SESSIONS) {
    if (r.session_id == session_id) return &r;
  }
  return nullptr;
}

}  // namespace

uint64_t current_session() { return CURRENT_SESSION.load(); }

void begin(uint64_t session_id) {
  Record record{session_id, Clock::now(), {{"hotkey_received", 0}}};
  {
    std::lock_guard<std::mutex> lock(SESSIONS_MUTEX);
    while (SESSIONS.size() > MAX_OLDER_RECORDS) SESSIONS.pop_front();
    SESSIONS.push_back(std::move(record));
  }
  CURRENT_SESSION.store(session_id);
}

void mark(uint64_t session_id, std::string_view name) {
  const auto now = Clock::now();  // before the lock: the mark times the caller, not the wait
  std::lock_guard<std::mutex> lock(SESSIONS_MUTEX);
  Record* r = find(session_id);
  if (!r || r->marks.size() >= MAX_MARKS) return;
  for (const auto& [existing, ms] : r->marks) {
    if (existing == name) return;
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - r->started).count();
  r->marks.emplace_back(std::string(name), elapsed < 0 ? 0 : static_cast<uint64_t>(elapsed));
}

std::string normalize_mark_name(std::string_view name) {
  const std::u32string chars = text::unicode::to_scalars(name);
  size_t first = 0, last = chars.size();
  while (first < last && text::unicode::is_white_space(chars[first])) ++first;
  while (last > first && text::unicode::is_white_space(chars[last - 1])) --last;
  std::string out;
  for (size_t i = first; i < last && i - first < MAX_DYNAMIC_NAME_CHARS; ++i) {
    char32_t c = chars[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '_';
    }
  }
  size_t a = out.find_first_not_of('_');
  if (a == std::string::npos) return {};
  size_t b = out.find_last_not_of('_');
  return out.substr(a, b - a + 1);
}

void mark_dynamic(uint64_t session_id, std::string_view name) {
  const std::string normalized = normalize_mark_name(name);
  if (!normalized.empty()) mark(session_id, normalized);
}

void finish(uint64_t session_id) {
  {
    std::lock_guard<std::mutex> lock(SESSIONS_MUTEX);
    for (auto it = SESSIONS.begin(); it != SESSIONS.end(); ++it) {
      if (it->session_id == session_id) {
        SESSIONS.erase(it);
        break;
      }
    }
  }
  uint64_t expected = session_id;
  CURRENT_SESSION.compare_exchange_strong(expected, 0);
}

std::vector<std::pair<std::string, uint64_t>> marks_of(uint64_t session_id) {
  std::lock_guard<std::mutex> lock(SESSIONS_MUTEX);
  Record* r = find(session_id);
  return r ? r->marks : std::vector<std::pair<std::string, uint64_t>>{};
}

void reset_for_tests() {
  std::lock_guard<std::mutex> lock(SESSIONS_MUTEX);
  SESSIONS.clear();
  CURRENT_SESSION.store(0);
}

}  // namespace dictation::dictation_timing
