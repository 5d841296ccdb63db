// The compression sweep: for every finished meeting of a user that still holds
// an uncompressed "audio.wav", level it (recordings only), encode it as AAC
// (32 kbit/s, mono) into "audio.m4a" with the converter, check that the M4A
// plays as long as the WAV, and delete the WAV.
//
//   meeting_audio::compress_finished(app, user_id);   // returns at once
//
// One sweep runs at a time, on a plain thread of its own. Requests that arrive
// while it runs collapse into one further sweep, for the newest request's user
// (the retention pass asks often: on every list of the meetings). A sweep
// that finds nothing to do costs one directory listing and one file test per
// meeting folder.
//
// Per meeting, in order: the folder's name is a meeting id (36 ASCII hex
// digits and "-"), "audio.wav" is a regular file, the meeting is not busy
// (imported or recorded now), has not failed before in this run of the
// program, its record reads, and its status is neither "recording" nor
// "transcribing". Then:
//   1. The WAV's length comes from the audio really in the file; a header that
//      disagrees is repaired first (logged), or the meeting fails.
//   2. A recording (source "recording") is leveled into "audio.levelled.wav".
//   3. The converter writes "audio.part.m4a" within its time budget.
//   4. The M4A's stated length and its decoded length must both be within
//      0.002 x the WAV's length + 1 s of it.
//   5. "audio.part.m4a" becomes "audio.m4a"; "audio.wav" is deleted (when it
//      is already gone, the audio was deleted meanwhile and the new M4A goes
//      too). The temporaries are always deleted.
//   6. Success announces "meeting-updated" {id}; a failure writes
//      "[Meetings] Kept the WAV for {id}: {reason}" to standard error and the
//      meeting is not tried again until the program restarts.
// The record itself is never written. Until the rename, a failure leaves
// "audio.wav" and any older "audio.m4a" as they were (a repaired header
// aside).
//
// Locks: the request state and the failed list each have their own mutex,
// held only to read or change them, never while files are read, written or
// converted; the meeting store's lock is never taken. The app's exit stops a
// sweep (the converter is killed, the temporaries deleted) and waits for its
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace host {
class App;
}

namespace meeting_audio {

// The sweep's own files in a meeting folder, beside the recording
// (meetings/recording_file.h): the leveled copy of the WAV, gone when its
// turn ends, and the converter's output, renamed to "audio.m4a" or deleted.
inline constexpr const char* LEVELLED_NAME = "audio.levelled.wav";
inline constexpr const char* PART_NAME = "audio.part.m4a";

// What a sweep reads of a meeting's record.
struct MeetingFacts {
  std::string status;
  std::string source;
};

// What the sweep needs of the meeting store. Each one left empty is the App's
// meeting store (meetings/store.h): its owner folder, its record reader and its
// "meeting-updated" announcement. A sweep in an App without a store ends at once.
struct StoreAccess {
  // The user's owner folder; fails when there is none (nobody signed in).
  std::function<common::Result<std::filesystem::path>(host::App&, const std::string& user_id)> owner_dir;
  // A meeting folder's record, or nothing when it cannot be read.
  std::function<std::optional<MeetingFacts>(const std::filesystem::path& folder)> read;
  // Announces a changed meeting.
  std::function<void(host::App&, const std::string& id)> notify;
};

struct CompressionOptions {
  // The converter program and its leading words; the words of one conversion
  // (aac_converter::arguments) follow. Empty: this executable in its
  // converter mode.
  std::vector<std::string> converter;
  // The converter's time: this much, plus the second figure for every second
  // of audio (120 s + 0.25 x the length: the converter must reach 4 x real
  // time on a long recording). A converter that takes longer is killed and
  // the meeting fails.
  std::chrono::milliseconds converter_base{120'000};
  std::chrono::milliseconds converter_per_audio_second{250};
  // Whether the meeting is being imported or recorded now. Nothing: the App's
  // meeting store's busy marks.
  std::function<bool(const std::string& meeting_id)> busy;
  StoreAccess store;
};

class Compression {
 public:
  explicit Compression(CompressionOptions options = {});
  Compression(const Compression&) = delete;
  Compression& operator=(const Compression&) = delete;
  // Stops a sweep and waits for it (see stop).
  ~Compression();

  // Starts a sweep for `user_id` on a new thread, or, while one runs, keeps
  // the request as the one to run next (replacing an older one). Returns at
  // once. Nothing is started once stop() was called. `app` must outlive the
  // sweep: the area's exit stops it.
  void request(host::App& app, const std::string& user_id);

  // One pass over the user's meetings on the calling thread.
  void sweep(host::App& app, const std::string& user_id);

  // Ends the running sweep soon (a converter is killed, leveling and checks
  // stop between chunks) and waits for its thread; later requests are
  // ignored. Any thread but the sweep's.
  void stop();

  // Whether the meeting's compression failed since this object was made.
  bool has_failed(const std::string& meeting_id) const;
  // Whether no sweep thread is running.
  bool idle() const;

 private:
  struct Request {
    host::App* app;
    std::string user_id;
  };
  void run(Request first);
  // One meeting's turn; the reason it failed, or nothing.
  std::optional<std::string> compress(const std::filesystem::path& folder, const std::string& id, bool level);
  bool stopping() const { return stopping_.load(); }

  const CompressionOptions options_;

  mutable std::mutex sweeps_mu_;  // guards running_ and pending_
  bool running_ = false;
  std::optional<Request> pending_;

  mutable std::mutex failed_mu_;  // guards failed_
  std::vector<std::string> failed_;

  std::mutex thread_mu_;  // guards thread_ (starting one, joining it)
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// Whether an M4A of `m4a_seconds` plays as long as a WAV of `wav_seconds`:
// within 0.002 x the WAV's length + 1 s, both ends included (a 600 s WAV
// takes 597.8 s to 602.2 s).
bool lengths_agree(double m4a_seconds, double wav_seconds);

// Asks the App's meeting_audio state for a sweep of the user's meetings; nothing
// when the App has none.
void compress_finished(host::App& app, const std::string& user_id);

}  // namespace meeting_audio
