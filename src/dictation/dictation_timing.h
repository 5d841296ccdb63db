// The dictation timing record: named marks, in milliseconds since the hotkey
// press, per dictation session.
//
//   auto& timing = dictation::state(app).timing;   // one record set per application
//   timing.begin(session_id);                      // the press handler
//   timing.mark(session_id, "ws_connected");       // fixed names
//   timing.mark_dynamic(timing.current_session(), name);
//   timing.finish(session_id);
//
// This is the part of the record the IPC command record_dictation_mark needs
// (the overlay marks "ui_show_received" and "ui_rendered"); the fields, the
// deferred finishes and the summary line arrive with the dictation session.
//
// Any thread: one mutex guards the open records and is held only for a scan
// of at most four records; no operation fails.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dictation::dictation_timing {

// A name from outside (a page): trimmed, cut to 48 characters, "A"-"Z"
// lower-cased, other characters but "a"-"z" and "0"-"9" made "_", then "_"
// trimmed from both ends. Pure.
std::string normalize_mark_name(std::string_view name);

class Records {
 public:
  // The id of the most recently opened record; 0: none. One atomic load.
  uint64_t current_session() const;

  // Opens a record with the mark "hotkey_received" at 0 ms and makes it the
  // current one. At most three older records stay open; the oldest beyond
  // that are dropped.
  void begin(uint64_t session_id);
  // Adds a mark to that session's open record; nothing when none is open, the
  // name is taken already (the first time wins) or the record holds 96 marks.
  void mark(uint64_t session_id, std::string_view name);
  // A name from outside, normalised first (normalize_mark_name); an empty
  // result marks nothing.
  void mark_dynamic(uint64_t session_id, std::string_view name);
  // Closes the record; the current session goes back to 0 unless a newer one began.
  void finish(uint64_t session_id);

  // The marks of an open record, in the order they were taken (diagnostics and tests).
  std::vector<std::pair<std::string, uint64_t>> marks_of(uint64_t session_id) const;

 private:
  struct Record {
    uint64_t session_id = 0;
    std::chrono::steady_clock::time_point started;
    std::vector<std::pair<std::string, uint64_t>> marks;
  };
  Record* find(uint64_t session_id);

  // Guards sessions_ (open records, oldest first). Written by every stage of
  // a dictation on its own thread.
  mutable std::mutex mu_;
  std::deque<Record> sessions_;
  // The newest record's session id: stored at begin, cleared by compare-and-swap at finish.
  std::atomic<uint64_t> current_{0};
};

}  // namespace dictation::dictation_timing
