/*
 * Gives scripted answers in place of a speech and text engine and records what it was asked.
 * Settings, records and answers are shared between the test and the engine's callers under one
 * mutex. Streamed and whole-file transcriptions end in recognise(), as does a piece with no queued
 * answer: it logs the call, waits out any hold, lets the delay pass and then picks the result. The
 * text calls take the delay but not the hold.
 */
#include "support/fake_on_device_engine.h"

#include <stdexcept>
#include <thread>
#include <utility>

#include "host/app.h"
#include "offline/engine.h"

namespace testkit {

std::vector<std::string> FakeOnDeviceEngine::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

// A session that has pushed nothing gives 0, and asking doesn't create an entry for it.
size_t FakeOnDeviceEngine::audio_samples(uint64_t session_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = samples_.find(session_id);
  return it == samples_.end() ? 0 : it->second;
}

// Counts transcriptions that ended in a scripted error too, but not a piece that threw.
size_t FakeOnDeviceEngine::transcriptions_done() const {
  std::lock_guard<std::mutex> lock(mu_);
  return done_;
}

std::string FakeOnDeviceEngine::last_selection() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_selection_;
}

std::string FakeOnDeviceEngine::last_instruction() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_instruction_;
}

void FakeOnDeviceEngine::set_requested(bool requested) {
  std::lock_guard<std::mutex> lock(mu_);
  requested_ = requested;
}

void FakeOnDeviceEngine::set_ready(bool ready) {
  std::lock_guard<std::mutex> lock(mu_);
  ready_ = ready;
}

void FakeOnDeviceEngine::set_transcript(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  transcript_ = std::move(text);
}

void FakeOnDeviceEngine::set_transcription_error(std::optional<common::Error> error) {
  std::lock_guard<std::mutex> lock(mu_);
  transcription_error_ = std::move(error);
}

void FakeOnDeviceEngine::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  delay_ = delay;
}

// Affects calls that haven't yet passed the wait in recognise(). A held call is already in
// calls(), so a test can wait for it to show up there before releasing.
void FakeOnDeviceEngine::hold_transcription() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = true;
}

void FakeOnDeviceEngine::release_transcription() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = false;
  }
  // Wakes every held call, as several may be waiting, and does so after the mutex is let go so
  // they needn't block on it again.
  released_.notify_all();
}

void FakeOnDeviceEngine::set_cleanup(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(mu_);
  cleanup_ = std::move(text);
}

void FakeOnDeviceEngine::set_translation(common::Result<std::string> result) {
  std::lock_guard<std::mutex> lock(mu_);
  translation_ = std::move(result);
}

void FakeOnDeviceEngine::set_command(common::Result<engine::AssistantReply> result) {
  std::lock_guard<std::mutex> lock(mu_);
  command_ = std::move(result);
}

bool FakeOnDeviceEngine::requested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requested_;
}

bool FakeOnDeviceEngine::ready() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ready_;
}

// The scripted engine's own work time: the lock is let go while it passes.
void FakeOnDeviceEngine::pause(std::unique_lock<std::mutex>& lock) {
  // Copied while the lock is held; a set_delay() during the sleep counts from the next call on.
  const auto delay = delay_;
  if (delay.count() <= 0) return;
  lock.unlock();
  std::this_thread::sleep_for(delay);
  // Callers read their answer after this, so one set during the delay is the one returned.
  lock.lock();
}

void FakeOnDeviceEngine::count_samples(uint64_t session_id, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  samples_[session_id] += n;
}

namespace {

// Hands every chunk's length to the engine as it comes; recognises at finish.
class FakeTranscription : public engine::Transcription {
 public:
  FakeTranscription(uint64_t session_id, std::function<void(uint64_t, size_t)> count,
                    std::function<common::Result<std::string>()> finish)
      : session_id_(session_id), count_(std::move(count)), finish_(std::move(finish)) {}
  // Keeps only the length: chunks of 160 and 80 samples add 240 to the session. No chunk is ever
  // refused.
  bool push(std::vector<int16_t> samples) override {
    count_(session_id_, samples.size());
    return true;
  }
  common::Result<std::string> finish() override { return finish_(); }

 private:
  uint64_t session_id_;
  std::function<void(uint64_t, size_t)> count_;
  std::function<common::Result<std::string>()> finish_;
};

}  // namespace

std::unique_ptr<engine::Transcription> FakeOnDeviceEngine::transcribe(engine::TranscriptionRequest request) {
  const uint64_t id = request.session_id;
  // Both callbacks hold a bare pointer to the engine, which must therefore outlive the
  // transcription. Starting one logs nothing; the call appears in calls() at finish().
  return std::make_unique<FakeTranscription>(
      id, [this](uint64_t s, size_t n) { count_samples(s, n); },
      [this, id] { return recognise("transcribe " + std::to_string(id)); });
}

common::Result<std::string> FakeOnDeviceEngine::transcribe_file(const std::filesystem::path& wav,
                                                                engine::TranscriptionRequest) {
  // The file is never opened; /tmp/a.wav is logged as "transcribe_file a.wav".
  return recognise("transcribe_file " + wav.filename().string());
}

// Added behind answers still waiting; each piece takes one from the front.
void FakeOnDeviceEngine::queue_piece_answers(std::vector<common::Result<std::string>> answers) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& answer : answers) piece_answers_.push_back(std::move(answer));
}

void FakeOnDeviceEngine::throw_on_next_piece() {
  std::lock_guard<std::mutex> lock(mu_);
  throw_piece_ = true;
}

common::Result<std::string> FakeOnDeviceEngine::transcribe_piece(std::string_view wav, const engine::PieceRequest&) {
  // Logs the sample count, taking a 44-byte WAV header and two bytes a sample: 32044 bytes give
  // 16000. The size check keeps the unsigned subtraction from wrapping on shorter input.
  const std::string call = "transcribe_piece " + std::to_string(wav.size() > 44 ? (wav.size() - 44) / 2 : 0);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Cleared as it is read, so one piece throws and the next goes on normally. It comes before
    // the queue, whose first answer stays for that next piece.
    if (std::exchange(throw_piece_, false)) {
      calls_.push_back(call);
      throw std::runtime_error("the engine broke down");
    }
    // A queued answer returns at once, past both the hold and the delay.
    if (!piece_answers_.empty()) {
      calls_.push_back(call);
      ++done_;
      auto answer = std::move(piece_answers_.front());
      piece_answers_.pop_front();
      return answer;
    }
  }
  // The block above has released the mutex by now; recognise() locks it itself and would deadlock
  // otherwise.
  return recognise(call);
}

common::Result<std::string> FakeOnDeviceEngine::recognise(const std::string& call) {
  std::unique_lock<std::mutex> lock(mu_);
  calls_.push_back(call);
  // Waiting lets go of the mutex, so the test can still change the script or release the hold.
  released_.wait(lock, [this] { return !held_; });
  pause(lock);
  ++done_;
  // An error wins over the transcript, which stays set for when the error is cleared.
  if (transcription_error_) return *transcription_error_;
  return transcript_;
}

std::string FakeOnDeviceEngine::cleanup(const std::string& text, uint64_t session_id) {
  std::unique_lock<std::mutex> lock(mu_);
  calls_.push_back("cleanup " + std::to_string(session_id));
  pause(lock);
  // With no scripted text the input comes back unchanged.
  return cleanup_ ? *cleanup_ : text;
}

common::Result<std::string> FakeOnDeviceEngine::translate(const std::string&, std::string_view target_language) {
  std::unique_lock<std::mutex> lock(mu_);
  // Logs the target language only; the text to translate isn't kept.
  calls_.push_back("translate " + std::string(target_language));
  pause(lock);
  return translation_;
}

common::Result<engine::AssistantReply> FakeOnDeviceEngine::command(std::string_view selection,
                                                                   std::string_view instruction,
                                                                   std::string_view target_app) {
  std::unique_lock<std::mutex> lock(mu_);
  calls_.push_back("command " + std::string(target_app));
  // Stored before the delay, so a test can read them while the command is still running.
  last_selection_ = selection;
  last_instruction_ = instruction;
  pause(lock);
  return command_;
}

std::shared_ptr<FakeOnDeviceEngine> install_fake_on_device_engine(host::App& app) {
  auto engine = std::make_shared<FakeOnDeviceEngine>();
  // The app and the caller get the same object, so what the test scripts is what the app's calls
  // meet. The app must already hold its EngineState.
  app.state<offline::EngineState>()->set_engine(engine);
  return engine;
}

}  // namespace testkit
