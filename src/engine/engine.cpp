#include "engine/engine.h"

#include <mutex>

#include "common/log.h"
#include "engine/codes.h"

namespace engine {
namespace {

common::Error not_ready() { return common::Error(codes::OFFLINE_NOT_READY, std::string(NOT_READY_TEXT)); }

common::Error aborted() { return common::Error(codes::CANCELLED, std::string(ABORTED_TEXT)); }

class BufferedTranscription : public Transcription {
 public:
  BufferedTranscription(TranscriptionRequest request, Recogniser recognise, size_t max_samples)
      : request_(std::move(request)), recognise_(std::move(recognise)), max_samples_(max_samples) {}

  bool push(std::vector<int16_t> samples) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Takes the part of the chunk that still fits, so the buffer never exceeds the limit: with a
    // limit of 10 and 8 held, a chunk of 5 adds 2 samples and answers false.
    if (max_samples_ != 0 && samples_.size() + samples.size() > max_samples_) {
      samples_.insert(samples_.end(), samples.begin(), samples.begin() + (max_samples_ - samples_.size()));
      return false;
    }
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    // A chunk that fills the buffer exactly is kept whole, yet the answer is already false because
    // no more will fit.
    return max_samples_ == 0 || samples_.size() < max_samples_;
  }

  common::Result<std::string> finish() override {
    std::vector<int16_t> samples;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The lock covers only the swap, so a push does not wait for the recognition. The buffer is
      // left empty, which is why a second finish would have no audio.
      samples.swap(samples_);
    }
    // Checked once, before the recognition; from there on it is up to the recogniser, which gets
    // the request with its `aborted`.
    if (request_.aborted && request_.aborted()) return aborted();
    return recognise_(samples, request_);
  }

 private:
  const TranscriptionRequest request_;
  const Recogniser recognise_;
  const size_t max_samples_;
  std::mutex mu_;
  std::vector<int16_t> samples_;  // guarded by mu_
};

// Takes every chunk and keeps none.
class NoTranscription : public Transcription {
 public:
  bool push(std::vector<int16_t>) override { return true; }
  common::Result<std::string> finish() override { return not_ready(); }
};

// transcribe returns a real object and not null, so callers need no special path for a missing
// engine. In a dictation session the false from ready() keeps its finish from being called, and
// the session reports CANCELLED_TEXT instead.
class AbsentEngine : public Engine {
 public:
  bool requested() const override { return false; }
  bool ready() const override { return false; }
  std::unique_ptr<Transcription> transcribe(TranscriptionRequest) override {
    return std::make_unique<NoTranscription>();
  }
  common::Result<std::string> transcribe_file(const std::filesystem::path&, TranscriptionRequest) override {
    return not_ready();
  }
  std::string cleanup(const std::string& text, uint64_t) override { return text; }
  common::Result<std::string> translate(const std::string&, std::string_view) override { return not_ready(); }
  common::Result<AssistantReply> command(std::string_view, std::string_view, std::string_view) override {
    return not_ready();
  }
};

}  // namespace

// The default for engines that do not override it; AbsentEngine relies on it.
common::Result<std::string> Engine::transcribe_piece(std::string_view, const PieceRequest&) { return not_ready(); }

namespace {

// The longest one recognition of a dictation may take.
constexpr std::chrono::seconds kDictationTimeLimit{60};

// Owned jointly by the sender and the queued finish, so it outlives whichever goes first. `mu`
// guards the transcription alone; the other members are set in start_session before the sender
// exists.
struct Recording {
  std::shared_ptr<Engine> engine;
  uint64_t session_id = 0;
  uint64_t epoch = 0;  // the reset epoch when the session started
  SessionLink link;
  std::function<void(std::function<void()>)> run;

  std::mutex mu;
  std::unique_ptr<Transcription> transcription;  // guarded by mu; taken by finish

  // Without an epoch callback the session never counts as reset.
  bool epoch_moved() const { return link.epoch && link.epoch() != epoch; }

  // The final recognition and its delivery; runs once, after the audio ended.
  void finish() {
    std::unique_ptr<Transcription> taken;
    {
      std::lock_guard<std::mutex> lock(mu);
      taken = std::move(transcription);
    }
    // This outcome stands when the engine is no longer ready or the epoch moved before the
    // recognition began.
    common::Result<std::string> outcome = common::Error(codes::OFFLINE_CANCELLED, std::string(CANCELLED_TEXT));
    if (taken && engine->ready() && !epoch_moved()) outcome = taken->finish();
    taken.reset();  // a transcription not finished is abandoned here
    // Asked again because the recognition blocks and the cells can change meanwhile: a session
    // started at epoch 4 that finds 5 here delivers neither text nor error.
    const bool current = !epoch_moved() && (!link.current_session || link.current_session() == session_id);
    if (!current) {
      common::log_out("Offline", "session " + std::to_string(session_id) + " superseded; its result is dropped");
    } else if (!outcome) {
      if (link.show_error) link.show_error(outcome.error().message);
    } else if (link.commit_text) {
      link.commit_text(session_id, *outcome);
    }
    // Raised for dropped and failed sessions too, since a waiter would otherwise not learn that
    // this one ended; coming after the commit, it finds the text in place.
    if (link.raise_completed) link.raise_completed(session_id);
  }
};

// The engine's side of a dictation: aborted by the epoch, its notices shown
// only while the session is the current one.
TranscriptionRequest dictation_request(const Recording& r, AudioFormat format) {
  TranscriptionRequest request;
  request.use = Use::Dictation;
  request.session_id = r.session_id;
  request.plain_dictation = r.link.plain;
  request.format = format;
  request.time_limit = kDictationTimeLimit;
  // The callbacks hold copies of the link, epoch and id, not the Recording: it owns the
  // transcription that receives them, and a shared pointer back to it could keep both alive.
  const SessionLink link = r.link;
  const uint64_t epoch = r.epoch;
  const uint64_t id = r.session_id;
  const auto stale = [link, epoch, id] {
    return (link.epoch && link.epoch() != epoch) || (link.current_session && link.current_session() != id);
  };
  // Narrower than `stale`: a newer session id alone does not stop the recognition, it only
  // silences the notices and later drops the result.
  request.aborted = [link, epoch] { return link.epoch && link.epoch() != epoch; };
  request.notice = [link, stale](const std::string& message) {
    if (!stale() && link.show_error) link.show_error(message);
  };
  return request;
}

class RecordingSender : public AudioSender {
 public:
  explicit RecordingSender(std::shared_ptr<Recording> recording) : recording_(std::move(recording)) {}
  ~RecordingSender() override {
    // The job captures its own reference, because `run` may execute it after this sender is gone.
    // `run` must be set; it is called without a check.
    auto recording = recording_;
    recording->run([recording] { recording->finish(); });
  }

  bool send(std::vector<int16_t> chunk) override {
    if (recording_->epoch_moved()) return false;
    std::lock_guard<std::mutex> lock(recording_->mu);
    // The lock is held through the push, so finish cannot take the transcription away in the
    // middle of one.
    return recording_->transcription && recording_->transcription->push(std::move(chunk));
  }

 private:
  std::shared_ptr<Recording> recording_;
};

}  // namespace

std::shared_ptr<Engine> absent_engine() { return std::make_shared<AbsentEngine>(); }

std::unique_ptr<Transcription> buffered_transcription(TranscriptionRequest request, Recogniser recognise,
                                                      size_t max_samples) {
  return std::make_unique<BufferedTranscription>(std::move(request), std::move(recognise), max_samples);
}

std::shared_ptr<AudioSender> start_session(std::shared_ptr<Engine> engine, uint32_t sample_rate, uint16_t channels,
                                           uint64_t session_id, SessionLink link,
                                           std::function<void(std::function<void()>)> run) {
  auto recording = std::make_shared<Recording>();
  recording->engine = std::move(engine);
  recording->session_id = session_id;
  // Read before the link is moved into the recording on the next line.
  recording->epoch = link.epoch ? link.epoch() : 0;
  recording->link = std::move(link);
  recording->run = std::move(run);
  // Comes last because dictation_request reads the id, epoch and link from the recording.
  recording->transcription =
      recording->engine->transcribe(dictation_request(*recording, AudioFormat{sample_rate, channels}));
  return std::make_shared<RecordingSender>(std::move(recording));
}

}  // namespace engine
