#include "offline/on_device.h"

#include <mutex>

#include "common/log.h"
#include "host/app.h"
#include "host/runtime.h"
#include "host/window.h"
#include "overlay/placement.h"

namespace offline {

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
  common::Result<assistant::command_mode::CommandAction> command(std::string_view, std::string_view,
                                                                 std::string_view) override {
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

std::shared_ptr<Engine> engine_of(host::App& app) {
  auto state = app.state<EngineState>();
  return state ? state->engine() : absent_engine();
}

}  // namespace

std::shared_ptr<Engine> absent_engine() { return std::make_shared<AbsentEngine>(); }

bool is_requested(host::App& app) { return engine_of(app)->requested(); }
bool is_ready(host::App& app) { return engine_of(app)->ready(); }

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

std::shared_ptr<AudioSender> new_session(host::App& app, uint32_t sample_rate, uint16_t channels, uint64_t session_id,
                                         SessionLink link) {
  if (!link.show_error) {
    link.show_error = [&app](const std::string& message) { show_error(app, message); };
  }
  return start_session(engine_of(app), sample_rate, channels, session_id, std::move(link),
                       [](std::function<void()> task) { host::runtime::spawn_blocking(std::move(task)); });
}

std::string cleanup_sync(host::App& app, const std::string& text, uint64_t session_id) {
  return engine_of(app)->cleanup(text, session_id);
}

common::Result<std::string> translate_sync(host::App& app, const std::string& text, std::string_view target_language) {
  return engine_of(app)->translate(text, target_language);
}

common::Result<assistant::command_mode::CommandAction> command_sync(host::App& app, std::string_view selection,
                                                                     std::string_view instruction,
                                                                     std::string_view target_app) {
  return engine_of(app)->command(selection, instruction, target_app);
}

void reveal_overlay(host::App& app) {
  auto pill = host::get_window("visualizer");
  if (!pill) return;
  if (app.state<overlay::OverlayState>()) overlay::update_pill_position(app);
  // Best effort: a notice that cannot bring the pill forward is still emitted.
  (void)pill->unminimize();
  (void)pill->show();
  (void)pill->set_always_on_top(true);
}

void show_error(host::App& app, std::string_view message) {
  reveal_overlay(app);
  app.emit(std::string(OFFLINE_NOTICE_EVENT), nlohmann::ordered_json(std::string(message)));
}

nlohmann::ordered_json status_changed_payload(bool enabled) { return {{"enabled", enabled}}; }

}  // namespace offline
