/*
 * Cuts the samples it is given into pieces, has each recognised and stores the words as turns.
 * Samples gather in pending_ until cut_locked moves them, under mu_, to queue_ and starts drain if
 * none runs. drain takes one piece at a time through handle, which works without the lock, and
 * ends when the queue is empty; a later cut starts another. changed_ is signalled when samples
 * arrive, on close, on abandon and when a drain ends, and it wakes both read_back and finish.
 */
#include "recorder/live_transcript.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "common/log.h"
#include "engine/audio.h"
#include "host/app.h"
#include "host/runtime.h"
#include "import/module.h"
#include "import/speech_text.h"
#include "meeting_audio/wav_header.h"
#include "platform/time_limit.h"
#include "recorder/codes.h"

namespace recorder {

namespace {

double seconds(uint64_t samples) { return static_cast<double>(samples) / LIVE_RATE; }

}  // namespace

// The constructor is private and this is the one way in, because cut_locked calls
// shared_from_this, which needs a shared_ptr to own the object already.
std::shared_ptr<LiveTranscript> LiveTranscript::start(host::App& app, LiveTranscriptOptions options) {
  return std::shared_ptr<LiveTranscript>(new LiveTranscript(app, std::move(options)));
}

LiveTranscript::LiveTranscript(host::App& app, LiveTranscriptOptions options)
    : app_(app), options_(std::move(options)), transcribe_(options_.transcribe), engine_use_(app),
      system_audio_(options_.meeting.system_audio) {
  if (!transcribe_) {
    host::App* on = &app;
    // The function carries its own share of the abandoned flag and no `this`; the speech context
    // is evaluated once, here, and reused for every piece.
    transcribe_ = [on, context = engine::speech_context(app), abandoned = abandoned_](std::string_view wav) {
      return engine::transcribe_piece(*on, wav, {.speech_context = context, .aborted = [abandoned] {
                                                   return abandoned->load();
                                                 }});
    };
  }
}

LiveTranscript::~LiveTranscript() = default;

void LiveTranscript::push(std::span<const int16_t> block) {
  std::lock_guard lock(mu_);
  if (closed_ || block.empty()) return;
  pending_.insert(pending_.end(), block.begin(), block.end());
  const size_t n = pending_.size();
  // Tested after the whole block is appended, and a cut takes everything pending: 479,000 samples
  // plus a block of 1,600 give a piece of 480,600.
  bool cut = n >= LONGEST_PIECE;
  if (!cut && n >= SHORTEST_PAUSED_PIECE) {
    int64_t magnitude = 0;
    // The limit is a mean magnitude of 200 over the window (1,600,000 / 8,000). Widening to 32
    // bits lets −32,768 become 32,768, and n is at least 64,000 here, so the start index can't
    // wrap.
    for (size_t i = n - PAUSE_WINDOW; i < n; ++i) magnitude += std::abs(static_cast<int32_t>(pending_[i]));
    cut = magnitude < PAUSE_MAGNITUDE;
  }
  if (cut) cut_locked();
  note_held_locked();
  changed_.notify_all();  // a piece read back from the recording may wait for these samples
}

void LiveTranscript::close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  cut_locked();
  note_held_locked();
  changed_.notify_all();
}

void LiveTranscript::cut_locked() {
  const size_t n = pending_.size();
  if (n == 0) return;
  // The place is taken before cut_count_ moves on, and silence moves it on too, so later times
  // stay right: after pieces of 64,000 and 480,000 samples the next starts at 544,000, which is 34
  // s.
  Piece piece{.first = cut_count_, .count = n};
  cut_count_ += n;
  ++stats_.pieces;

  double squares = 0;
  for (int16_t s : pending_) squares += static_cast<double>(s) * s;
  // The threshold is about 98.3 in sample units: a steady magnitude of 98 is dropped, 99 is kept.
  if (std::sqrt(squares / static_cast<double>(n)) / 32768.0 <= SILENT_RMS) {
    ++stats_.silent;
    pending_.clear();
    return;
  }
  if (queued_in_memory_ < options_.pieces_in_memory) {
    piece.samples = std::move(pending_);
    // A moved-from vector is only promised to be valid, so it is emptied explicitly before push
    // appends again.
    pending_ = {};
    ++queued_in_memory_;
    queued_samples_ += n;
  } else {
    // The engine is behind: this piece waits in the recording file, not here.
    ++stats_.read_back;
    pending_.clear();
  }
  backlog_samples_ += n;
  queue_.push_back(std::move(piece));
  // draining_ is set under mu_ before the task is spawned, so two drains never run together and
  // turns keep the cut order. The captured shared_ptr keeps the object alive until the drain ends.
  if (!draining_) {
    draining_ = true;
    host::runtime::spawn_blocking([self = shared_from_this()] { self->drain(); });
  }
}

void LiveTranscript::note_held_locked() {
  stats_.waiting = queue_.size() + (handling_ ? 1 : 0);
  stats_.held_samples = pending_.size() + queued_samples_ + handling_samples_;
  stats_.peak_held_samples = std::max(stats_.peak_held_samples, stats_.held_samples);
}

void LiveTranscript::drain() {
  for (;;) {
    Piece piece;
    {
      std::lock_guard lock(mu_);
      // Emptying the queue here leads straight into the normal exit below, which releases a
      // waiting finish.
      if (abandoned_->load()) {
        queue_.clear();
        queued_in_memory_ = 0;
        queued_samples_ = 0;
        backlog_samples_ = 0;
      }
      if (queue_.empty()) {
        // Cleared under the same lock that found the queue empty: a piece cut afterwards sees
        // false and spawns a new drain, so none is left stranded.
        draining_ = false;
        note_held_locked();
        changed_.notify_all();
        return;
      }
      piece = std::move(queue_.front());
      queue_.pop_front();
      handling_ = true;
      // A piece without samples adds nothing yet; handle counts its samples once they are read
      // back.
      if (piece.samples) {
        --queued_in_memory_;
        queued_samples_ -= piece.count;
        handling_samples_ = piece.count;
      }
      note_held_locked();
    }
    handle(piece);
    std::optional<nlohmann::ordered_json> progress;
    {
      std::lock_guard lock(mu_);
      handling_samples_ = 0;
      handling_ = false;
      // Lowered whether the piece succeeded or failed, so progress still reaches the full
      // duration.
      backlog_samples_ -= piece.count;
      note_held_locked();
      if (finishing_) progress = progress_locked();
    }
    // Emitted after mu_ is released, so that push isn't held up by the event.
    if (progress) app_.emit(import::PROGRESS_EVENT, *progress);
  }
}

void LiveTranscript::handle(Piece& piece) {
  std::vector<int16_t> samples;
  if (piece.samples) {
    samples = std::move(*piece.samples);
  } else {
    auto read = read_back(piece);
    if (!read) {
      common::log_err("Meetings", "Live transcription failed: " + read.error().message);
      std::lock_guard lock(mu_);
      ++stats_.failed;
      return;
    }
    samples = std::move(*read);
    std::lock_guard lock(mu_);
    handling_samples_ = samples.size();
    note_held_locked();
  }
  auto wav = engine::wav_bytes(samples, LIVE_RATE, 1);
  samples = {};
  if (!wav) {
    std::lock_guard lock(mu_);
    ++stats_.failed;
    return;
  }
  auto text = transcribe_(*wav);
  // clear alone would keep the capacity; the shrink asks for the memory back before the turn is
  // stored.
  wav->clear();
  wav->shrink_to_fit();
  if (!text) {
    common::log_err("Meetings", "Live transcription failed: " + text.error().message);
    std::lock_guard lock(mu_);
    ++stats_.failed;
    return;
  }
  // options_ is const and set_system_audio may come after the start, so the current value is put
  // into a copy, read under mu_.
  LiveMeeting meeting = options_.meeting;
  {
    std::lock_guard lock(mu_);
    ++stats_.transcribed;
    meeting.system_audio = system_audio_;
  }
  // A piece with first 544,000 and count 80,000 is stored as 34.0 to 39.0 seconds.
  add_turn(app_, meeting, import::speech_text(*text), seconds(piece.first), seconds(piece.first + piece.count));
}

common::Result<std::vector<int16_t>> LiveTranscript::read_back(const Piece& piece) {
  const uint64_t needed = piece.first + piece.count;
  platform::TimeLimit limit(&app_.desktop().clock(), options_.read_patience);
  for (;;) {
    // closed_ is read before the file is inspected. The other way round, a close between the two
    // would pair an old, short layout with closed = true and give up a piece the file holds.
    bool closed = false;
    {
      std::lock_guard lock(mu_);
      closed = closed_;
    }
    // The capture completes the file before it closes the audio, so after the
    // close what the file holds is all there will be.
    auto layout = meeting_audio::wav_header::inspect(options_.recording);
    // The arithmetic below relies on this: one frame is one sample of two bytes.
    if (layout && (layout->channels != 1 || layout->bits != 16)) {
      return common::Error(codes::RECORDING_UNREADABLE, "the recording is not 16-bit mono");
    }
    if (layout && layout->frames() >= needed) {
      std::ifstream file(options_.recording, std::ios::binary);
      std::string bytes(piece.count * 2, '\0');
      file.seekg(static_cast<std::streamoff>(layout->data_offset + piece.first * 2));
      if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return common::Error(codes::RECORDING_UNREADABLE, "couldn't read the recording back");
      }
      std::vector<int16_t> samples(piece.count);
      for (size_t i = 0; i < samples.size(); ++i) {
        const auto lo = static_cast<uint8_t>(bytes[2 * i]);
        const auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
        // Joined low byte first, whatever the machine's own order: bytes FE FF give 0xFFFE, which
        // is −2.
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
      }
      return samples;
    }
    if (closed) return common::Error(codes::RECORDING_UNREADABLE, layout ? "the recording ends before this piece" : layout.error().message);
    if (limit.passed()) return common::Error(codes::RECORDING_UNREADABLE, "the recording didn't reach this piece in time");
    if (abandoned_->load()) return common::Error(codes::RECORDING_UNREADABLE, std::string(engine::ABORTED_TEXT));
    std::unique_lock lock(mu_);
    // There is no predicate, because any wake, even a spurious one, just leads to another look at
    // the file and the limits.
    changed_.wait_until(lock, limit.wake_by());
  }
}

void LiveTranscript::finish() {
  // Called before mu_ is taken, since close locks it itself and the mutex isn't recursive.
  close();
  std::unique_lock lock(mu_);
  finishing_ = true;
  if (draining_ || !queue_.empty()) {
    const nlohmann::ordered_json progress = progress_locked();
    // The drain may handle pieces while the lock is released for the event; the wait below checks
    // the state afresh, so nothing is missed.
    lock.unlock();
    app_.emit(import::PROGRESS_EVENT, progress);
    lock.lock();
  }
  changed_.wait(lock, [&] { return !draining_ && queue_.empty(); });
}

void LiveTranscript::set_system_audio(bool recorded) {
  std::lock_guard lock(mu_);
  system_audio_ = recorded;
}

void LiveTranscript::abandon() {
  // Atomic because the recogniser's callback and read_back look at it without mu_.
  abandoned_->store(true);
  std::lock_guard lock(mu_);
  changed_.notify_all();
}

nlohmann::ordered_json LiveTranscript::progress_locked() const {
  nlohmann::ordered_json progress;
  progress["meetingId"] = options_.meeting.meeting_id;
  progress["phase"] = "transcribing";
  // Whole seconds by integer division: 40,000 samples give 2. The backlog is part of cut_count_,
  // so the difference can't go below zero; silence counts as done at once.
  progress["doneSeconds"] = (cut_count_ - backlog_samples_) / LIVE_RATE;
  progress["durationSeconds"] = cut_count_ / LIVE_RATE;
  progress["paused"] = false;
  return progress;
}

LiveTranscript::Stats LiveTranscript::stats() const {
  std::lock_guard lock(mu_);
  return stats_;
}

}  // namespace recorder
