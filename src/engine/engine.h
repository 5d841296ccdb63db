// The on-device engine as the features see it: the interface an engine
// implements, an on-device session's audio, and the engine of a program that
// has none. It sits below the areas and knows none of them: the offline area
// holds the App's engine (offline::EngineState) and installs it; dictation,
// meetings and import call it through the offline area's helpers
// (offline/on_device.h) or on an engine they were given.
//
//   auto sender = engine::start_session(engine, 48000, 1, id, link, run);  // link: the caller's cells
//   sender->send(chunk);                                                    // the microphone's chunks
//   sender.reset();                                                         // the audio ends: transcribe
//
// Meetings and import transcribe a stream or a file, with progress, segments
// and their own abort:
//
//   engine::TranscriptionRequest r{.use = engine::Use::Import, .format = {16000, 1}};
//   r.aborted = [&] { return cancelled.load(); };
//   r.progress = [&](double f) { report(f); };
//   auto t = engine->transcribe(r);
//   while (decoder.next(chunk)) t->push(std::move(chunk));
//   auto text = t->finish();                                     // or engine->transcribe_file(wav, r)
//
// A session captures the reset epoch when it starts; when the engine has
// transcribed it, its text is committed and the session marked completed only
// if the epoch is still the same (a cancel or a newer press drops it).
//
// Any thread. Every Engine call may block; none is made on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// The shape of interleaved 16-bit audio.
struct AudioFormat {
  uint32_t sample_rate = 16000;
  uint16_t channels = 1;
  bool operator==(const AudioFormat&) const = default;
};

// A piece of recognised text, placed in the input's time.
struct Segment {
  std::string text;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  bool operator==(const Segment&) const = default;
};

// Who asks for a transcription: each brings its own limits and abort rules.
enum class Use { Dictation, Meeting, Import };

// One transcription as its caller wants it. Every callback is optional and
// is called on a thread of the engine's (never the caller's main thread),
// one call at a time.
struct TranscriptionRequest {
  Use use = Use::Dictation;
  uint64_t session_id = 0;  // the dictation session; 0 for meetings and import
  // A plain dictation (neither the Assistant nor a translation): the engine
  // may answer its words already cleaned (then its cleanup leaves them).
  bool plain_dictation = false;
  AudioFormat format;       // of the samples pushed (a file brings its own)
  // Polled between the steps of the work; true gives it up with ABORTED_TEXT.
  // Dictation aborts when its epoch moves; meetings and import bring their own
  // rule. A stop of the engine gives every transcription up on its own.
  std::function<bool()> aborted;
  // The longest one recognition may take; 0: no limit of the caller's own.
  std::chrono::milliseconds time_limit{0};
  // The share of the input recognised so far (0 to 1), when its length is known.
  std::function<void(double fraction)> progress;
  // Each piece of text as soon as it is final, in order.
  std::function<void(const Segment& segment)> segment;
  // Something the user should be told while the work goes on (the length
  // limit of a dictation was reached, for example).
  std::function<void(const std::string& message)> notice;
};

// A transcription fed as the audio arrives: a dictation's microphone, the
// meeting recorder, an import's decoder. The engine sees every chunk when it
// is pushed, so it can work on the audio before it ends (passes over a long
// recording, the length limit of its pack). Dropping one before finish
// abandons it: its work stops and the local requests it holds are released.
class Transcription {
 public:
  virtual ~Transcription() = default;
  // Interleaved samples in the request's format. Never blocks (any waiting
  // work runs on the engine's threads). False once no more audio is taken
  // (the length limit, an abort): the caller may stop sending.
  virtual bool push(std::vector<int16_t> samples) = 0;
  // The input has ended: the text of the whole input, or the failure's
  // sentence. Blocks until then; call it once, never on the main thread.
  virtual common::Result<std::string> finish() = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // The mode is chosen and the engine ready or on its way.
  virtual bool requested() const = 0;
  // The engine is ready for the signed-in user.
  virtual bool ready() const = 0;
  // Starts a transcription that the caller feeds with push().
  virtual std::unique_ptr<Transcription> transcribe(TranscriptionRequest request) = 0;
  // A whole recording from a WAV file (signed 16-bit PCM); `request.format`
  // is the file's own. Blocks.
  virtual common::Result<std::string> transcribe_file(const std::filesystem::path& wav,
                                                      TranscriptionRequest request) = 0;
  // The text to paste; never fails (the given text when there is no cleanup).
  virtual std::string cleanup(const std::string& text, uint64_t session_id) = 0;
  virtual common::Result<std::string> translate(const std::string& text, std::string_view target_language) = 0;
  virtual common::Result<AssistantReply> command(std::string_view selection, std::string_view instruction,
                                                 std::string_view target_app) = 0;
};

// The failure of a transcription given up through its `aborted` check or a
// stop of the engine (code "cancelled").
inline constexpr std::string_view ABORTED_TEXT = "Cancelled";

// A transcription that keeps what is pushed, up to `max_samples` (0: no
// limit; beyond it push answers false), and recognises it all at once in
// finish with `recognise`, unless the request's `aborted` says so first. For
// engines without work of their own while the audio arrives.
using Recogniser = std::function<common::Result<std::string>(const std::vector<int16_t>& samples,
                                                             const TranscriptionRequest& request)>;
std::unique_ptr<Transcription> buffered_transcription(TranscriptionRequest request, Recogniser recognise,
                                                      size_t max_samples = 0);

// The text of an engine that is not there (code "offline_not_ready").
inline constexpr std::string_view NOT_READY_TEXT = "The on-device engine is not ready.";

// The engine of a program with none installed: not requested, not ready;
// cleanup gives the text back, everything else fails with NOT_READY_TEXT
// (a transcription takes its audio and fails at finish).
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
  // The session is a plain dictation, neither the Assistant's nor a
  // translation (read once, when it starts).
  bool plain = true;
};

// The sending end of an on-device session's audio. Dropping the last
// reference ends the audio; the engine then finishes its transcription.
class AudioSender {
 public:
  virtual ~AudioSender() = default;
  // One chunk of interleaved 16-bit samples, handed to the engine at once.
  // Never blocks; false once the session takes no more audio (its epoch
  // moved, or the engine took all it will).
  virtual bool send(std::vector<int16_t> chunk) = 0;
};

// Starts a dictation session on `engine`: a transcription (Use::Dictation,
// aborted when the epoch moves, 60 s per recognition) that sees every chunk
// as it is sent. Once the audio ended, `run` runs its finish (the App's
// blocking pool; tests may use a thread of their own); the text is
// committed, or the engine's error shown, only while the epoch and the
// current session are still the session's own; the completed id is raised
// in every case, after the commit. Chunks sent after the epoch moved are
// dropped, and so are the engine's notices of a session no longer current.
std::shared_ptr<AudioSender> start_session(std::shared_ptr<Engine> engine, uint32_t sample_rate, uint16_t channels,
                                           uint64_t session_id, SessionLink link,
                                           std::function<void(std::function<void()>)> run);

}  // namespace engine
