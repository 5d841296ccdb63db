// A recording's live transcript on this computer: the recorded audio is cut
// into pieces at pauses, each piece is recognised on the on-device engine, and
// its words become a paragraph of the meeting at once (recorder/live_turns.h).
//
//   auto live = recorder::LiveTranscript::start(app, {.meeting = {...}, .recording = folder / "audio.wav"});
//   live->push(block);     // the capture thread, every written tick: returns at once
//   live->close();         // the capture ended: what is pending becomes the last piece
//   live->finish();        // the recording's finishing: waits until every piece is handled
//
// Cutting, on the samples pushed (16 kHz mono, exactly those appended to the
// recording file, in order): a piece is cut when 480,000 samples (30 s) are
// pending, or when at least 64,000 (4 s) are and the last 8,000 (0.5 s) sum
// to less than 1,600,000 in magnitude (−32,768 counting 32,768), or at the
// close. A piece's times are its place in the recorded audio (paused time is
// never pushed). A piece whose rms ÷ 32,768 is at most 0.003 is silence: it is
// dropped at once, its time still counted.
//
// Each piece is recognised on its own (engine::transcribe_piece, with the
// speech context taken at the start), one at a time in cut order on the
// blocking pool. A failure loses that piece only ("[Meetings] Live
// transcription failed: ..."). The words go through import::speech_text (a
// piece that is only "[Music]" or "(laughs)" says nothing) and then to
// add_turn, which clears the caption.
//
// The engine may be slower than the recording. The capture never waits for
// it: at most `pieces_in_memory` cut pieces wait with their samples; any
// further piece waits as its range of samples only and is read back from the
// recording file when its turn comes (the file holds it by then; a read that
// finds it missing waits for more audio, bounded). So a backlog of hours costs
// a few bytes a piece, and memory stays at the pending piece plus
// `pieces_in_memory` pieces (each at most 30 s, 960,000 bytes). finish()
// waits for the backlog, announcing "import-progress" {phase "transcribing"}
// after each piece while it does.
//
// The engine is held (engine::MeetingUse) from start until the object goes.
// push and close come from the capture; finish from the recording's task;
// abandon from the program's exit; stats from anywhere.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "engine/meetings.h"
#include "recorder/live_turns.h"

namespace host {
class App;
}

namespace recorder {

inline constexpr uint32_t LIVE_RATE = 16000;
inline constexpr size_t LONGEST_PIECE = 480000;
inline constexpr size_t SHORTEST_PAUSED_PIECE = 64000;
inline constexpr size_t PAUSE_WINDOW = 8000;
inline constexpr int64_t PAUSE_MAGNITUDE = 1600000;
inline constexpr double SILENT_RMS = 0.003;

// One piece, as a 16-bit mono WAV, to its words or the failure's sentence.
using PieceTranscriber = std::function<common::Result<std::string>(std::string_view wav)>;

struct LiveTranscriptOptions {
  LiveMeeting meeting;
  // The recording file the capture writes: pieces past the ones kept in
  // memory are read back from it.
  std::filesystem::path recording;
  // None: the App's on-device engine, with the speech context of this moment.
  PieceTranscriber transcribe;
  size_t pieces_in_memory = 2;
  // How long a piece read back from the file may wait for its samples to
  // reach it before it is given up.
  std::chrono::milliseconds read_patience{60000};
};

class LiveTranscript : public std::enable_shared_from_this<LiveTranscript> {
 public:
  static std::shared_ptr<LiveTranscript> start(host::App& app, LiveTranscriptOptions options);
  ~LiveTranscript();
  LiveTranscript(const LiveTranscript&) = delete;
  LiveTranscript& operator=(const LiveTranscript&) = delete;

  // The next samples of the recording. Never waits for the engine.
  void push(std::span<const int16_t> block);
  // No more samples come: the pending ones are cut as the last piece.
  void close();
  // Closes if still open, then waits until every piece is handled (or the
  // transcript is abandoned).
  void finish();
  // Whether the computer's audio is recorded, once the capture knows (a
  // transcript started before the capture reports); before the first piece
  // is stored.
  void set_system_audio(bool recorded);
  // The program is ending: the piece being recognised is given up, no other
  // is started, and finish returns. The recording keeps the audio.
  void abandon();

  struct Stats {
    uint64_t pieces = 0;         // cut, silent ones included
    uint64_t silent = 0;         // dropped as silence
    uint64_t read_back = 0;      // waited on disk, read back from the recording
    uint64_t transcribed = 0;    // recognised (a text, possibly empty)
    uint64_t failed = 0;         // recognition or reading failed
    size_t waiting = 0;          // cut and not yet handled
    size_t held_samples = 0;     // samples in memory now: pending and waiting pieces
    size_t peak_held_samples = 0;
  };
  Stats stats() const;

 private:
  struct Piece {
    uint64_t first = 0;  // sample index in the recording
    uint64_t count = 0;
    std::optional<std::vector<int16_t>> samples;  // none: read back from the recording
  };

  LiveTranscript(host::App& app, LiveTranscriptOptions options);
  // Under mu_: the pending samples become a piece (or silence).
  void cut_locked();
  void drain();
  void handle(Piece& piece);
  common::Result<std::vector<int16_t>> read_back(const Piece& piece);
  void note_held_locked();
  // "import-progress" of the backlog: the audio handled and all the audio cut.
  nlohmann::ordered_json progress_locked() const;

  host::App& app_;
  const LiveTranscriptOptions options_;
  PieceTranscriber transcribe_;
  engine::MeetingUse engine_use_;
  const std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable changed_;
  bool system_audio_ = false;
  std::vector<int16_t> pending_;
  uint64_t cut_count_ = 0;      // samples cut off so far
  bool closed_ = false;
  std::deque<Piece> queue_;
  size_t queued_in_memory_ = 0;  // pieces of queue_ holding their samples
  size_t queued_samples_ = 0;    // and their samples
  size_t handling_samples_ = 0;  // samples of the piece being recognised
  bool draining_ = false;        // a drain runs on the blocking pool
  bool handling_ = false;        // a piece is being recognised
  bool finishing_ = false;
  uint64_t backlog_samples_ = 0; // samples of the waiting pieces and the one being recognised
  Stats stats_;
};

}  // namespace recorder
