// The on-device engine as the features see it: the interface an engine
// implements, an on-device session's audio, and the engine of a program that
// has none. It sits below the areas and knows none of them: the offline area
// holds the App's engine (offline::EngineState) and installs it; dictation
// (and later meetings and import) call it through the offline area's helpers
// (offline/on_device.h) or on an engine they were given.
//
//   auto sender = engine::start_session(engine, 48000, 1, id, link, run);  // link: the caller's cells
//   sender->send(chunk);                                                    // the microphone's chunks
//   sender.reset();                                                         // the audio ends: transcribe
//
// A session captures the reset epoch when it starts; when the engine has
// transcribed it, its text is committed and the session marked completed only
// if the epoch is still the same (a cancel or a newer press drops it).
//
// Any thread. Every Engine call may block; none is made on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace engine {

// What the on-device Assistant made of an instruction: text to paste into the
// target application, or an answer to show.
struct AssistantReply {
  enum class Kind { Paste, Answer };
  Kind kind = Kind::Paste;
  std::string markdown;
  bool operator==(const AssistantReply&) const = default;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // The mode is chosen and the engine ready or on its way.
  virtual bool requested() const = 0;
  // The engine is ready for the signed-in user.
  virtual bool ready() const = 0;
  // A whole session's audio (interleaved 16-bit samples), after it ended.
  virtual common::Result<std::string> transcribe(uint64_t session_id, const std::vector<int16_t>& samples,
                                                 uint32_t sample_rate, uint16_t channels) = 0;
  // The text to paste; never fails (the given text when there is no cleanup).
  virtual std::string cleanup(const std::string& text, uint64_t session_id) = 0;
  virtual common::Result<std::string> translate(const std::string& text, std::string_view target_language) = 0;
  virtual common::Result<AssistantReply> command(std::string_view selection, std::string_view instruction,
                                                 std::string_view target_app) = 0;
};

// The text of an engine that is not there (code "offline_not_ready").
inline constexpr std::string_view NOT_READY_TEXT = "The on-device engine is not ready.";

// The engine of a program with none installed: not requested, not ready;
// cleanup gives the text back, everything else fails with NOT_READY_TEXT.
std::shared_ptr<Engine> absent_engine();

// The error a session reports when its engine stopped being ready.
inline constexpr std::string_view CANCELLED_TEXT = "Offline dictation cancelled.";

// What a session needs of the caller's cells (dictation's).
struct SessionLink {
  std::function<uint64_t()> epoch;             // the current reset epoch
  std::function<uint64_t()> current_session;  // the id of the newest session
  // Appends the session's transcript (the direct-transcript commit).
  std::function<void(uint64_t session_id, const std::string& text)> commit_text;
  // Raises the completed-recording id to this session's (ends the finish wait).
  std::function<void(uint64_t session_id)> raise_completed;
  // Shows an error to the user.
  std::function<void(const std::string& message)> show_error;
};

// The sending end of an on-device session's audio. Dropping the last
// reference ends the audio; the engine then transcribes it.
class AudioSender {
 public:
  virtual ~AudioSender() = default;
  // One chunk of interleaved 16-bit samples. Never blocks; false once the
  // session's audio has ended.
  virtual bool send(std::vector<int16_t> chunk) = 0;
};

// Starts a session on `engine`. Once its audio ended, `run` runs the
// transcription (the App's blocking pool; tests may use a thread of their
// own); the text is committed, or the engine's error shown, only while the
// epoch and the current session are still the session's own; the completed
// id is raised in every case, after the commit. Chunks sent after the epoch
// moved are dropped.
std::shared_ptr<AudioSender> start_session(std::shared_ptr<Engine> engine, uint32_t sample_rate, uint16_t channels,
                                           uint64_t session_id, SessionLink link,
                                           std::function<void(std::function<void()>)> run);

}  // namespace engine
