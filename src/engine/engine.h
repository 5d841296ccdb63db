// The on-device engine as the features see it: the interface an engine
// implements, an on-device dictation session's audio, the engine of a program
// that has none, and the App's engine with the little the engine needs of
// the dictation around it. Meeting work (notes, answers, pieces of a
// recording or an import) has its entry beside this one: engine/meetings.h.
//
// This folder is the engine's public face and knows no feature. The engine
// itself lives in src/offline/ (offline::EngineState, its commands and
// workers), which defines the App-level calls declared here and in
// engine/meetings.h; features include these headers and never src/offline/.
//
//   auto engine = engine::of(app);                                          // the App's engine
//   if (engine->requested() && !engine->ready()) engine::show_notice(app, "Not ready yet.");
//   auto sender = engine::start_session(engine, 48000, 1, id, link, run);  // link: the caller's cells
//   sender->send(chunk);                                                    // the microphone's chunks
//   sender.reset();                                                         // the audio ends: transcribe
//
// The streaming transcription (Engine::transcribe) serves a dictation: it
// keeps what it is fed until finish and recognises it by the pack's rules.
// A meeting or an import, hours long, is transcribed piece by piece instead
// (engine::transcribe_piece, engine/meetings.h), never through this call.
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

namespace host {
class App;
}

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

// A piece of a meeting's or an import's audio to recognise on its own
// (engine/meetings.h).
struct PieceRequest {
  // The speech context made once when the recording or import started
  // (engine::speech_context): the language hint and the user's spellings.
  std::string speech_context;
  // Polled while the piece is recognised; true gives it up with ABORTED_TEXT.
  std::function<bool()> aborted;
};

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

// A transcription fed as the audio arrives: a dictation's microphone. The
// engine sees every chunk when it is pushed, so it can work on the audio
// before it ends (passes over a long recording, the length limit of its
// pack). Dropping one before finish abandons it: its work stops and the
// local requests it holds are released.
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
  // One piece of a meeting or an import: the bytes of a complete 16-bit PCM
  // WAV (engine::wav_bytes), recognised on its own with the running pack;
  // the text (possibly empty) or the failure's sentence. Blocks. An engine
  // without speech work of its own answers NOT_READY_TEXT.
  virtual common::Result<std::string> transcribe_piece(std::string_view wav, const PieceRequest& request);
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

// --- the App's engine (defined by the engine in src/offline/) ------------

// The App's engine: the one its offline area holds, an absent engine in an
// App without one. Never null.
std::shared_ptr<Engine> of(host::App& app);

// Tells the user something about on-device work: brings the window the
// notices appear in forward (DictationPort::bring_notice_forward) and
// raises "offline-notice" with the message to every window.
void show_notice(host::App& app, std::string_view message);

// What the engine needs of the dictation, connected by the dictation area at
// start-up. Unset members: nothing captures, nothing to end, no window to
// bring forward.
struct DictationPort {
  // A dictation captures audio now (the engine does not change modes then).
  std::function<bool()> is_recording;
  // Ends a dictation recorded on the device, dropping its outcome (a cloud
  // dictation is left alone): the engine stops.
  std::function<void()> stop_on_device_recording;
  // Shows the window the user reads notices in (the dictation pill).
  std::function<void()> bring_notice_forward;
};
void connect_dictation(host::App& app, DictationPort port);

}  // namespace engine
