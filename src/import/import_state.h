// The import area's state, one object the App owns: the one import under way
// (its slot), the lock every start of a meeting recording or an import holds,
// and what the import asks of the recorder.
//
//   auto imports = app.state<import::ImportState>();
//   imports->starts().acquire([](host::AsyncLock::Held held) { ... one start at a time ... });
//   if (imports->recording()) return refuse("Stop the meeting you're recording first.");
//   imports->occupy({id, stop, std::move(made->mark)});   // the start registers its job
//   imports->vacate();                                     // the job's last act
//
// Starts. A start of a recording or an import checks what runs, probes or
// opens what it needs (a media file, the microphone: seconds), creates the
// meeting and registers its work; two starts must never interleave, or both
// could pass the "nothing else runs" checks. Every start therefore runs as a
// task holding starts() (host/async_lock.h): a second start is queued, not
// blocked, and runs its checks when the first has registered its work or
// failed. Starts run on the blocking pool, never on the main thread, so every
// other command is answered while one waits.
//
// Locks, in order: starts() (a turn, never a thread's lock), then the slot's
// lock, then the meeting store's; the slot's lock is held only for short
// sections, never while waiting for anything.
//
// Any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/async_lock.h"
#include "import/link_tools.h"
#include "meetings/store.h"

namespace import {

// The import under way: its meeting, the stop flag a cancel sets (only ever
// to true) and the meeting's busy mark, held until the import ends.
struct ActiveImport {
  std::string meeting_id;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<meetings::MeetingStore::BusyMark> mark;
};

// What the import asks of the recorder, which connects it when the program
// starts (recorder/module.cpp); unconnected, no meeting is being recorded.
struct RecorderPort {
  // A meeting is being recorded (capturing; a recording that is finishing
  // does not count). Must answer at once.
  std::function<bool()> recording;
};

class ImportState {
 public:
  explicit ImportState(host::AsyncLock::Executor start_executor = nullptr) : starts_(std::move(start_executor)) {}
  ImportState(const ImportState&) = delete;
  ImportState& operator=(const ImportState&) = delete;

  // The turn of recording and import starts (see above).
  host::AsyncLock& starts() { return starts_; }

  void connect_recorder(RecorderPort port);
  bool recording() const;

  // The slot. occupy() refuses (false, nothing changed) while it holds an
  // import; vacate() empties it, whatever meeting it names.
  bool occupy(ActiveImport job);
  void vacate();
  bool any() const;
  // Byte-wise comparison of the id.
  bool importing(std::string_view meeting_id) const;
  // Sets the stop flag of the import of `meeting_id`; false when no import
  // of that meeting runs.
  bool cancel(std::string_view meeting_id);

  // Where link imports get their programs (import/link_tools.h): the
  // configured ones unless a test set its own.
  LinkToolOptions link_tools() const;
  void set_link_tools(LinkToolOptions options);

 private:
  host::AsyncLock starts_;
  mutable std::mutex port_mu_;  // guards port_
  RecorderPort port_;
  mutable std::mutex slot_mu_;  // guards slot_
  std::optional<ActiveImport> slot_;
  mutable std::mutex tools_mu_;  // guards tools_
  mutable std::optional<LinkToolOptions> tools_;
};

}  // namespace import
