// A scripted on-device engine for tests of the dictation road: it answers
// what the test set, records what it was asked, and can hold a transcription
// until the test lets it go.
//
//   auto engine = testkit::install_fake_on_device_engine(app);   // or std::make_shared + set_engine
//   engine->set_requested(true); engine->set_ready(true);
//   engine->set_transcript("hello from the device");
//   engine->hold_transcription();                 // the next transcriptions wait ...
//   ... close the session, move the epoch ...
//   engine->release_transcription();              // ... until now
//   EXPECT_EQ(engine->audio_samples(id), 4800u);
//
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace host {
class App;
}

namespace testkit {

class FakeOnDeviceEngine : public engine::Engine {
 public:
  // What the engine was asked, one entry a call: "transcribe <id>" (when a
  // transcription finishes), "transcribe_file <file name>", "cleanup <id>",
  // "translate <target>", "command <target_app>".
  std::vector<std::string> calls() const;
  // Samples received for that session (0: none or unknown).
  size_t audio_samples(uint64_t session_id) const;
  // How many transcriptions have finished (also the held ones once released).
  size_t transcriptions_done() const;
  // The last Assistant request's selection and instruction.
  std::string last_selection() const;
  std::string last_instruction() const;

  void set_requested(bool requested);
  void set_ready(bool ready);
  // Every transcription answers this text (default "").
  void set_transcript(std::string text);
  // Every transcription fails with this error instead (nothing: succeed).
  void set_transcription_error(std::optional<common::Error> error);
  // Each call (transcribe, cleanup, translate, command) takes this long first.
  void set_delay(std::chrono::milliseconds delay);
  // Transcriptions wait from now until release_transcription.
  void hold_transcription();
  void release_transcription();
  // The next pieces (transcribe_piece) answer these, in order; once they are
  // used up a piece answers as a transcription does.
  void queue_piece_answers(std::vector<common::Result<std::string>> answers);
  // The next piece throws (std::runtime_error) instead of answering: a
  // failure that escapes its caller.
  void throw_on_next_piece();
  // Cleanup answers this text (nothing: the given text).
  void set_cleanup(std::optional<std::string> text);
  // Translation answers this (default: error "offline_not_ready").
  void set_translation(common::Result<std::string> result);
  // The Assistant answers this (default: error "offline_not_ready").
  void set_command(common::Result<engine::AssistantReply> result);

  // engine::Engine
  bool requested() const override;
  bool ready() const override;
  // Counts the pushed samples per session; finish answers as set above.
  std::unique_ptr<engine::Transcription> transcribe(engine::TranscriptionRequest request) override;
  // "transcribe_file <file name>", answered as a transcription is.
  common::Result<std::string> transcribe_file(const std::filesystem::path& wav,
                                              engine::TranscriptionRequest request) override;
  // "transcribe_piece <samples in the WAV>".
  common::Result<std::string> transcribe_piece(std::string_view wav, const engine::PieceRequest& request) override;
  std::string cleanup(const std::string& text, uint64_t session_id) override;
  common::Result<std::string> translate(const std::string& text, std::string_view target_language) override;
  common::Result<engine::AssistantReply> command(std::string_view selection, std::string_view instruction,
                                                 std::string_view target_app) override;

 private:
  void pause(std::unique_lock<std::mutex>& lock);
  common::Result<std::string> recognise(const std::string& call);
  void count_samples(uint64_t session_id, size_t n);

  mutable std::mutex mu_;
  std::condition_variable released_;
  bool requested_ = false;
  bool ready_ = false;
  bool held_ = false;
  std::string transcript_;
  std::optional<common::Error> transcription_error_;
  std::chrono::milliseconds delay_{0};
  std::optional<std::string> cleanup_;
  common::Result<std::string> translation_{common::Error("offline_not_ready", std::string(engine::NOT_READY_TEXT))};
  common::Result<engine::AssistantReply> command_{
      common::Error("offline_not_ready", std::string(engine::NOT_READY_TEXT))};
  std::vector<std::string> calls_;
  std::deque<common::Result<std::string>> piece_answers_;
  bool throw_piece_ = false;
  std::map<uint64_t, size_t> samples_;
  size_t done_ = 0;
  std::string last_selection_;
  std::string last_instruction_;
};

// A new fake set as the app's engine (offline::EngineState::set_engine).
std::shared_ptr<FakeOnDeviceEngine> install_fake_on_device_engine(host::App& app);

}  // namespace testkit
