/*
 * Gathers pushed samples into one recording and turns it into text, partly in background passes
 * while audio still arrives and the rest in finish. push appends under mu_ and may start a pass on
 * a copy of the samples after offset_; the pass stores its text and moves offset_ to the end of
 * that span, so finish recognises only what follows. finish first refuses further pushes and joins
 * the pass, after which it uses the shared fields without the lock. A dictation then recognises
 * its rest in one call, other uses in pieces.
 */
#include "offline/local_session.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "common/log.h"
#include "engine/audio.h"
#include "offline/codes.h"
#include "offline/engine.h"
#include "offline/local_engine.h"
#include "offline/local_text.h"
#include "offline/personalization.h"
#include "offline/speech.h"

namespace offline {
namespace {

using engine::Use;

common::Error cancelled_dictation() {
  return common::Error(codes::OFFLINE_CANCELLED, std::string(engine::CANCELLED_TEXT));
}
common::Error aborted() { return common::Error(codes::CANCELLED, std::string(engine::ABORTED_TEXT)); }

// What the transcription learns of the engine once, when it starts.
struct Setup {
  // Stays in place when the engine is detached, so the failure shows in finish and not at the
  // start. Whenever this holds a pipeline, personalization is set too.
  common::Result<Pipeline> pipeline = common::Error(codes::OFFLINE_NOT_READY, std::string(engine::NOT_READY_TEXT));
  std::optional<Personalization> personalization;
  std::string speech_context;
  InferenceLimits limits;
};

class LocalTranscription : public engine::Transcription {
 public:
  LocalTranscription(std::shared_ptr<LocalEngine> engine, engine::TranscriptionRequest request, Setup setup,
                     uint64_t expected_samples)
      : engine_(std::move(engine)),
        request_(std::move(request)),
        setup_(std::move(setup)),
        expected_(expected_samples),
        dictation_(request_.use == Use::Dictation),
        frame_(static_cast<uint64_t>(request_.format.sample_rate) * request_.format.channels) {
    // Without a pipeline limit_ stays 0 and passes_ false: push merely records, and finish reports
    // the error. With max_seconds 60, a dictation at 16000 Hz mono stops at 960000 samples.
    if (setup_.pipeline) {
      const Pipeline& p = *setup_.pipeline;
      if (dictation_) limit_ = p.max_seconds * frame_;
      passes_ = dictation_ ? p.kind == PipelineKind::Chunked : frame_ > 0;
      direct_cleans_ = dictation_ && request_.plain_dictation && p.kind == PipelineKind::Direct;
    }
  }

  // The pass thread uses this object, so it must be joined before the members go. Setting
  // abandoned_ first turns gave_up() true, which lets the running recognition stop early instead
  // of holding up the join.
  ~LocalTranscription() override {
    abandoned_.store(true);
    if (pass_.joinable()) pass_.join();
  }

  // False tells the caller to stop sending. The chunk that reaches the limit is kept as far as it
  // fits, and answers false even when it fits exactly; later chunks are refused whole, which keeps
  // the notice to one. The notice is given after mu_ is released, so a slow callback does not hold
  // up the pass.
  bool push(std::vector<int16_t> samples) override {
    std::optional<std::string> notice;
    bool taken = true;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (finishing_ || limit_reached_ || gave_up()) return false;
      if (limit_ == 0) {
        recording_.insert(recording_.end(), samples.begin(), samples.end());
      } else if (append_within_limit(recording_, samples, limit_, request_.format.channels)) {
        limit_reached_ = true;
        taken = false;
        notice = limit_notice(setup_.pipeline->max_seconds);
      }
      if (passes_ && !pass_failed_ && !pass_running_) maybe_start_pass(lock);
    }
    if (notice && request_.notice) request_.notice(*notice);
    return taken;
  }

  common::Result<std::string> finish() override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      // Set before the wait, which releases mu_: a push arriving meanwhile must not start another
      // pass.
      finishing_ = true;
      pass_done_.wait(lock, [&] { return !pass_running_; });
    }
    if (pass_.joinable()) pass_.join();
    // Only this thread touches the recording from here on.
    if (!dictation_) return finish_pieces();
    // Checked first, so a dictation without audio gives an empty text even when there is no
    // pipeline or it was cancelled.
    if (recording_.empty()) return std::string();
    if (!setup_.pipeline) return setup_.pipeline.error();
    if (gave_up() || !engine_->ready()) return cancelled_dictation();
    if (direct_cleans_) return finish_direct();
    // After a failed pass offset_ is 0 again and this covers the whole recording; when the passes
    // reached the end, no call is made.
    if (offset_ < recording_.size()) {
      auto text = recognise(offset_, recording_.size(), setup_.limits.audio);
      if (!text) return text.error();
      texts_.push_back(std::move(*text));
    }
    return joined();
  }

 private:
  bool gave_up() const { return abandoned_.load() || (request_.aborted && request_.aborted()); }

  // Under mu_: starts a pass over what no pass covered, when the rule says so.
  void maybe_start_pass(std::unique_lock<std::mutex>&) {
    // Keeps the division by half below from dividing by zero.
    if (frame_ == 0 || frame_ / 2 == 0) return;
    const uint64_t pending = recording_.size() - offset_;
    bool go = false;
    // At 16000 Hz mono this waits for 128000 pending samples, then averages the newest 8000. The
    // division drops the remainder, so a sum of 1599999 gives 199 and still counts as quiet.
    if (pending >= PASS_PENDING_SECONDS * frame_) {
      const size_t half = frame_ / 2;
      uint64_t sum = 0;
      for (size_t i = recording_.size() - half; i < recording_.size(); ++i) sum += std::abs(int32_t{recording_[i]});
      go = sum / half <= QUIET_MEAN;
    }
    uint64_t end = recording_.size();
    // Cuts at exactly 30 s whether or not it is quiet, 480000 samples at 16000 Hz mono; what lies
    // beyond stays pending for the next pass.
    if (!dictation_ && pending >= PIECE_SECONDS * frame_) {
      go = true;
      end = offset_ + PIECE_SECONDS * frame_;
    }
    if (!go) return;
    pass_running_ = true;
    // A copy, because push may reallocate recording_ while the pass reads.
    std::vector<int16_t> span(recording_.begin() + static_cast<ptrdiff_t>(offset_),
                              recording_.begin() + static_cast<ptrdiff_t>(end));
    const uint64_t start = offset_;
    // Assigning to a std::thread that is still joinable would end the program. Joining with mu_
    // held cannot deadlock, since the pass cleared pass_running_ in its last use of mu_.
    if (pass_.joinable()) pass_.join();  // the previous pass has ended
    pass_ = std::thread([this, span = std::move(span), start, end] { run_pass(span, start, end); });
  }

  // On the pass thread.
  void run_pass(const std::vector<int16_t>& span, uint64_t start, uint64_t end) {
    // Runs without mu_, so push can go on recording meanwhile.
    auto text = recognise_span(span, dictation_ ? setup_.limits.chunk : piece_limit());
    std::lock_guard<std::mutex> lock(mu_);
    if (text) {
      accept_piece(std::move(*text), start, end);
    } else if (dictation_) {
      // Dropped silently: the whole recording is recognised at the end.
      common::log_out("Offline", "a chunk pass gave up (" + text.error().message + "); the recording is recognised whole");
      pass_failed_ = true;
      // The texts of earlier passes go too, or recognising the whole recording would repeat their
      // words.
      texts_.clear();
      offset_ = 0;
    } else {
      // Pushes are still taken after this, but no further pass starts and finish returns the
      // stored error.
      pass_failed_ = true;
      piece_error_ = text.error();
    }
    pass_running_ = false;
    pass_done_.notify_all();
  }

  // Under mu_ or on the finishing thread: a piece is final.
  void accept_piece(std::string text, uint64_t start, uint64_t end) {
    // A pass calls this with mu_ held, so the segment and progress callbacks must not call push or
    // finish on this transcription. An empty text reports no segment but still moves offset_ and
    // the progress.
    offset_ = end;
    if (!dictation_ && request_.segment && !text.empty()) {
      request_.segment(engine::Segment{text, ms_of(start), ms_of(end)});
    }
    texts_.push_back(std::move(text));
    if (!dictation_ && request_.progress && expected_ > 0) {
      request_.progress(std::min(1.0, static_cast<double>(end) / static_cast<double>(expected_)));
    }
  }

  // Samples count every channel: at 16000 Hz stereo frame_ is 32000, so 48000 samples are 1500 ms.
  uint64_t ms_of(uint64_t samples) const { return frame_ == 0 ? 0 : samples * 1000 / frame_; }

  // A request without a positive time limit uses the engine's audio limit. Otherwise the second
  // value is rounded up to whole seconds, so 2.5 s gives 3 and not 2.
  CallLimit piece_limit() const {
    if (request_.time_limit.count() <= 0) return setup_.limits.audio;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(request_.time_limit);
    return CallLimit{request_.time_limit, seconds};
  }

  // The closures hold this, so the rules must not outlive the transcription.
  RecognitionRules rules(CallLimit limit) const {
    RecognitionRules r;
    r.call.limit = limit;
    r.call.abandoned = [this] { return gave_up(); };
    r.aborted = r.call.abandoned;
    r.whisper_limit = request_.time_limit;
    r.dictation = dictation_;
    return r;
  }

  // The WAV is built before with_state, so the engine's lock is not held during the conversion.
  common::Result<std::string> recognise_span(std::span<const int16_t> samples, CallLimit limit) {
    auto wav = engine::wav_bytes(samples, request_.format.sample_rate, request_.format.channels);
    if (!wav) return wav.error();
    return engine_->with_state(
        [&](EngineState& state) { return transcribe(state, *wav, setup_.speech_context, rules(limit)); },
        common::Result<std::string>(engine_not_ready()));
  }

  common::Result<std::string> recognise(uint64_t from, uint64_t to, CallLimit limit) {
    return recognise_span(std::span<const int16_t>(recording_).subspan(from, to - from), limit);
  }

  // Sends the whole recording, since dictation passes run only for the chunked kind.
  // personalization can be dereferenced because direct_cleans_ is set only when there is a
  // pipeline.
  common::Result<std::string> finish_direct() {
    auto wav = engine::wav_bytes(recording_, request_.format.sample_rate, request_.format.channels);
    if (!wav) return wav.error();
    auto body = direct_request(*wav, *setup_.personalization);
    if (!body) return body.error();
    return engine_->with_state(
        [&](EngineState& state) -> common::Result<std::string> {
          auto text = audio_completion(state, *body, rules(setup_.limits.audio).call);
          // Before the commit: the cleanup then leaves these words alone.
          if (text) state.direct_cleaned_session.store(request_.session_id);
          return text;
        },
        common::Result<std::string>(engine_not_ready()));
  }

  // A meeting's or an import's audio: the pieces no pass took, then all.
  common::Result<std::string> finish_pieces() {
    if (piece_error_) return *piece_error_;
    if (gave_up()) return aborted();
    if (recording_.empty()) return std::string();
    if (!setup_.pipeline) return setup_.pipeline.error();
    while (offset_ < recording_.size()) {
      if (gave_up()) return aborted();
      // The floor of 1 keeps end beyond offset_ even if the format gives no samples per second;
      // otherwise the loop would not advance. With 70 s left the pieces are 30, 30 and 10 s.
      const uint64_t end = std::min<uint64_t>(recording_.size(), offset_ + PIECE_SECONDS * std::max<uint64_t>(frame_, 1));
      auto text = recognise(offset_, end, piece_limit());
      if (!text) return text.error();
      accept_piece(std::move(*text), offset_, end);
    }
    return joined();
  }

  std::string joined() const {
    std::string out;
    for (const auto& t : texts_) {
      // Skipped so that a silent piece does not leave a double space.
      if (t.empty()) continue;
      if (!out.empty()) out += ' ';
      out += t;
    }
    return out;
  }

  const std::shared_ptr<LocalEngine> engine_;
  const engine::TranscriptionRequest request_;
  const Setup setup_;
  const uint64_t expected_;
  const bool dictation_;
  const uint64_t frame_;  // samples in one second, every channel
  uint64_t limit_ = 0;    // 0: none
  bool passes_ = false;
  bool direct_cleans_ = false;
  // Atomic because the pass reads it without mu_.
  std::atomic<bool> abandoned_{false};

  std::mutex mu_;
  std::condition_variable pass_done_;
  std::vector<int16_t> recording_;  // guarded by mu_ until finish
  uint64_t offset_ = 0;             // what the passes covered; guarded by mu_
  std::vector<std::string> texts_;  // guarded by mu_
  bool limit_reached_ = false;
  bool finishing_ = false;
  bool pass_running_ = false;
  // Never cleared: one failure ends background passes for this transcription.
  bool pass_failed_ = false;
  std::optional<common::Error> piece_error_;
  std::thread pass_;
};

}  // namespace

std::string duration_label(uint64_t seconds) {
  // Has its own case, as the next line would give "1 minutes"; 120 gives "2 minutes" and 90 gives
  // "90 seconds".
  if (seconds == 60) return "1 minute";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + " minutes";
  return std::to_string(seconds) + " seconds";
}

std::string limit_notice(uint64_t max_seconds) {
  return "Zoviririz stops listening after " + duration_label(max_seconds) + ". Release to paste what you said.";
}

bool append_within_limit(std::vector<int16_t>& recording, const std::vector<int16_t>& chunk, uint64_t limit,
                         uint16_t channels) {
  // Zero when the recording is already at the limit, as the unsigned subtraction would wrap around
  // past it.
  const uint64_t room = recording.size() >= limit ? 0 : limit - recording.size();
  if (chunk.size() > room) {
    const uint64_t frame = std::max<uint16_t>(channels, 1);
    // With two channels and room for 7 samples, 6 are appended. The result is true although the
    // recording may then be a sample short of the limit.
    recording.insert(recording.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(room - room % frame));
    return true;
  }
  recording.insert(recording.end(), chunk.begin(), chunk.end());
  return recording.size() >= limit;
}

// Reads the setup once under the engine's lock, so later changes to the settings do not reach a
// running transcription. A detached engine still yields an object, whose setup holds the not-ready
// error.
std::unique_ptr<engine::Transcription> local_transcription(std::shared_ptr<LocalEngine> engine,
                                                          engine::TranscriptionRequest request,
                                                          uint64_t expected_samples) {
  Setup setup = engine->with_state(
      [](EngineState& state) {
        Setup s;
        s.pipeline = state.active_pipeline();
        s.personalization = load_personalization(state);
        s.speech_context = s.personalization->speech_context();
        s.limits = state.options().limits;
        return s;
      },
      Setup{});
  return std::make_unique<LocalTranscription>(std::move(engine), std::move(request), std::move(setup),
                                              expected_samples);
}

}  // namespace offline
