// The dictation timing record: per dictation session, named marks in
// milliseconds since the hotkey press and named text fields (the outcome, the
// delivery route, ...), closed into one summary line on standard output and
// the "dev-log" event when the session's delivery is over. Diagnostic only:
// nothing reads a mark or a field back.
//
//   auto& timing = dictation::state(app).timing;          // one record set per application
//   dictation_timing::begin(app, session_id);              // the press handler (prints evicted records)
//   timing.mark(session_id, "ws_connected");               // fixed names: string literals only
//   timing.mark_dynamic(timing.current_session(), name);   // a page's name, normalised
//   timing.set_field(session_id, "delivery", "paste_text");
//   timing.defer(session_id);                              // a usage thread will finish too
//   dictation_timing::finish(app, session_id);             // prints the summary when none is pending
//
// A summary line: the head, outcome=unknown when no "outcome" field was set,
// every field as name=value, every mark as name_ms=<ms>, single blanks:
//   [DictationTiming] session=3 corr=0f3a9c2e11b04d57 platform=macos warm=false start_wall_ms=1767225600000
//       total_ms=1840 outcome=ok delivery=paste_text hotkey_received_ms=0 ws_connected_ms=212 ...
// Values are lengths, counts, ids and fixed words; never dictated text (set_field
// keeps only [A-Za-z0-9-./:_] and cuts at 64 characters).
//
// Any thread. One mutex guards the open records; it is held for a scan of at
// most four records and 96 marks and never while printing. No operation fails
// or throws. The audio callback uses mark_nonblocking, which gives up instead
// of waiting for the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {
class App;
}
namespace platform {
class Clock;
}

namespace dictation::dictation_timing {

inline constexpr size_t MAX_MARKS = 96;
inline constexpr size_t MAX_FIELDS = 32;
inline constexpr size_t MAX_OLDER_RECORDS = 3;  // open beside the newest one
inline constexpr uint64_t WARM_WINDOW_MS = 300000;

// A mark name fixed in the program: only a string literal converts to it, so
// the record can keep the pointer without copying (a mark allocates nothing).
class MarkName {
 public:
  template <size_t N>
  consteval MarkName(const char (&literal)[N]) : text_(literal, N - 1) {}  // NOLINT: implicit on purpose
  std::string_view view() const { return text_; }

 private:
  friend class Records;
  struct Owned {};
  MarkName(Owned, std::string_view text) : text_(text) {}
  std::string_view text_;
};

// A name from outside (a page): trimmed, cut to 48 characters, "A"-"Z"
// lower-cased, other characters but "a"-"z" and "0"-"9" made "_", then "_"
// trimmed from both ends. Pure.
std::string normalize_mark_name(std::string_view name);
// A field value: cut to 64 characters; ASCII letters, digits and "-./:_"
// kept, every other character made "_"; empty becomes "_". Pure.
std::string normalize_field_value(std::string_view value);

// SipHash-1-3 of `bytes` under the key (k0, k1). Pure.
uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes);

// One open record.
struct Record {
  struct Mark {
    std::string_view name;  // a literal, or a string in owned_names
    uint64_t ms = 0;
  };
  uint64_t session_id = 0;
  std::string correlation_id;  // 16 lower-case hex digits
  std::chrono::steady_clock::time_point started;
  uint64_t start_wall_ms = 0;
  bool warm = false;
  std::vector<Mark> marks;                                 // insertion order, names unique
  std::vector<std::pair<std::string, std::string>> fields;  // insertion order, names unique
  uint32_t pending_finishes = 1;
  std::deque<std::string> owned_names;  // names of dynamic marks (stable addresses)

  // Appends unless the name is taken (the first time wins) or 96 marks are held.
  void mark(MarkName name, uint64_t ms);
  // Replaces a field of that name in place, else appends unless 32 are held.
  // The value is normalised (normalize_field_value); the name is not.
  void set_field(std::string_view name, std::string_view value);
  // The summary line, with total_ms measured up to `now`.
  std::string summary(std::chrono::steady_clock::time_point now) const;
};

class Records {
 public:
  // `clock` (the desktop's) gives the monotonic and wall times.
  // The correlation key is drawn from the system's random source.
  explicit Records(std::shared_ptr<const platform::Clock> clock);
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  // The id of the most recently opened record until that record closes; 0: none.
  uint64_t current_session() const;

  // Opens a record (mark "hotkey_received" at 0 ms) and makes it the current
  // one. Records beyond three older ones are closed with outcome=abandoned;
  // their summary lines come back, oldest first, for the caller to emit.
  std::vector<std::string> begin(uint64_t session_id);
  // Adds a mark to that session's open record; nothing when none is open.
  void mark(uint64_t session_id, MarkName name) noexcept;
  // The same, but gives up at once when another thread holds the lock: for
  // the audio callback, which must never wait.
  void mark_nonblocking(uint64_t session_id, MarkName name) noexcept;
  // A name from outside, normalised first; an empty result marks nothing.
  void mark_dynamic(uint64_t session_id, std::string_view name) noexcept;
  // Sets a field on that session's open record; nothing when none is open.
  void set_field(uint64_t session_id, std::string_view name, std::string_view value) noexcept;
  // Runs `op` on that session's open record under the lock; nothing when none.
  void with_session(uint64_t session_id, const std::function<void(Record&)>& op) noexcept;
  // One more finish is expected before the record closes (saturating).
  void defer(uint64_t session_id) noexcept;
  // Counts one finish; when none is pending the record closes and its summary
  // comes back. The current session goes back to 0 unless a newer one began.
  std::optional<std::string> finish(uint64_t session_id);

  // Diagnostics and tests: copies of an open record's marks and fields.
  std::vector<std::pair<std::string, uint64_t>> marks_of(uint64_t session_id) const;
  std::vector<std::pair<std::string, std::string>> fields_of(uint64_t session_id) const;
  size_t open_count() const;

 private:
  Record* find(uint64_t session_id);
  const Record* find(uint64_t session_id) const;
  std::chrono::steady_clock::time_point steady_now() const;
  uint64_t wall_ms() const;
  void mark_locked(uint64_t session_id, MarkName name, std::chrono::steady_clock::time_point at) noexcept;

  const std::shared_ptr<const platform::Clock> clock_;
  const uint64_t key0_;
  const uint64_t key1_;

  // Guards sessions_ (open records, oldest first). Every stage of a dictation
  // writes from its own thread.
  mutable std::mutex mu_;
  std::deque<Record> sessions_;
  // The newest record's session id: stored at begin, cleared by compare-and-swap at finish.
  std::atomic<uint64_t> current_{0};
  std::atomic<uint64_t> correlation_seq_{0};
  // Wall-clock ms when the last record closed (0: none yet); outside the lock.
  std::atomic<uint64_t> last_end_wall_ms_{0};
};

// ---- with the application's output ----

// Prints "[ts] <line>" to standard output and emits "dev-log" with the line.
void emit(const std::string& line);
// Records::begin on the application's record set, then emits the evicted lines.
void begin(host::App& app, uint64_t session_id);
// Records::finish on the application's record set, then emits the summary.
void finish(host::App& app, uint64_t session_id);

}  // namespace dictation::dictation_timing
