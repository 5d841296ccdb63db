#include "engine/engine.h"

#include <mutex>

#include "common/log.h"

namespace engine {
namespace {

common::Error not_ready() { return common::Error("offline_not_ready", std::string(NOT_READY_TEXT)); }

class AbsentEngine : public Engine {
 public:
  bool requested() const override { return false; }
  bool ready() const override { return false; }
  common::Result<std::string> transcribe(uint64_t, const std::vector<int16_t>&, uint32_t, uint16_t) override {
    return not_ready();
  }
  std::string cleanup(const std::string& text, uint64_t) override { return text; }
  common::Result<std::string> translate(const std::string&, std::string_view) override { return not_ready(); }
  common::Result<AssistantReply> command(std::string_view, std::string_view, std::string_view) override {
    return not_ready();
  }
};

struct Recording {
  std::shared_ptr<Engine> engine;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint64_t session_id = 0;
  uint64_t epoch = 0;  // the reset epoch when the session started
  SessionLink link;
  std::function<void(std::function<void()>)> run;

  std::mutex mu;
  std::vector<int16_t> samples;  // guarded by mu

  bool epoch_moved() const { return link.epoch && link.epoch() != epoch; }

  // The final recognition and its delivery; runs once, after the audio ended.
  void finish() {
    std::vector<int16_t> audio;
    {
      std::lock_guard<std::mutex> lock(mu);
      audio.swap(samples);
    }
    common::Result<std::string> outcome = common::Error("offline_cancelled", std::string(CANCELLED_TEXT));
    if (engine->ready() && !epoch_moved()) {
      outcome = engine->transcribe(session_id, audio, sample_rate, channels);
    }
    const bool current = !epoch_moved() && (!link.current_session || link.current_session() == session_id);
    if (!current) {
      common::log_out("Offline", "session " + std::to_string(session_id) + " superseded; its result is dropped");
    } else if (!outcome) {
      if (link.show_error) link.show_error(outcome.error().message);
    } else if (link.commit_text) {
      link.commit_text(session_id, *outcome);
    }
    if (link.raise_completed) link.raise_completed(session_id);
  }
};

class RecordingSender : public AudioSender {
 public:
  explicit RecordingSender(std::shared_ptr<Recording> recording) : recording_(std::move(recording)) {}
  ~RecordingSender() override {
    auto recording = recording_;
    recording->run([recording] { recording->finish(); });
  }

  bool send(std::vector<int16_t> chunk) override {
    if (recording_->epoch_moved()) return false;
    std::lock_guard<std::mutex> lock(recording_->mu);
    recording_->samples.insert(recording_->samples.end(), chunk.begin(), chunk.end());
    return true;
  }

 private:
  std::shared_ptr<Recording> recording_;
};

}  // namespace

std::shared_ptr<Engine> absent_engine() { return std::make_shared<AbsentEngine>(); }

std::shared_ptr<AudioSender> start_session(std::shared_ptr<Engine> engine, uint32_t sample_rate, uint16_t channels,
                                           uint64_t session_id, SessionLink link,
                                           std::function<void(std::function<void()>)> run) {
  auto recording = std::make_shared<Recording>();
  recording->engine = std::move(engine);
  recording->sample_rate = sample_rate;
  recording->channels = channels;
  recording->session_id = session_id;
  recording->epoch = link.epoch ? link.epoch() : 0;
  recording->link = std::move(link);
  recording->run = std::move(run);
  return std::make_shared<RecordingSender>(std::move(recording));
}

}  // namespace engine
