#include "dictation/dictation_timing.h"

#include <chrono>

#include "text/unicode.h"

namespace dictation::dictation_timing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t MAX_MARKS = 96;
constexpr size_t MAX_OLDER_RECORDS = 3;
constexpr size_t MAX_DYNAMIC_NAME_CHARS = 48;

}  // namespace

Records::Record* Records::find(uint64_t session_id) {
  for (auto& r : sessions_) {
    if (r.session_id == session_id) return &r;
  }
  return nullptr;
}

uint64_t Records::current_session() const { return current_.load(); }

void Records::begin(uint64_t session_id) {
  Record record{session_id, Clock::now(), {{"hotkey_received", 0}}};
  {
    std::lock_guard<std::mutex> lock(mu_);
    while (sessions_.size() > MAX_OLDER_RECORDS) sessions_.pop_front();
    sessions_.push_back(std::move(record));
  }
  current_.store(session_id);
}

void Records::mark(uint64_t session_id, std::string_view name) {
  const auto now = Clock::now();  // before the lock: the mark times the caller, not the wait
  std::lock_guard<std::mutex> lock(mu_);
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

void Records::mark_dynamic(uint64_t session_id, std::string_view name) {
  const std::string normalized = normalize_mark_name(name);
  if (!normalized.empty()) mark(session_id, normalized);
}

void Records::finish(uint64_t session_id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->session_id == session_id) {
        sessions_.erase(it);
        break;
      }
    }
  }
  uint64_t expected = session_id;
  current_.compare_exchange_strong(expected, 0);
}

std::vector<std::pair<std::string, uint64_t>> Records::marks_of(uint64_t session_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& r : sessions_) {
    if (r.session_id == session_id) return r.marks;
  }
  return {};
}

}  // namespace dictation::dictation_timing
