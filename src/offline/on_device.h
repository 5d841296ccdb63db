// The on-device mode as the dictation road uses it: whether it is chosen and
// ready, an on-device dictation session, and the synchronous cleanup,
// translation and Assistant calls. The work itself is the engine's
// (Engine below, held by offline::EngineState); until an engine is installed nothing is requested or
// ready and the calls answer as an absent engine would.
//
//   if (offline::is_requested(app)) {
//     engine_state->session.store(id);
//     auto sender = offline::new_session(app, 48000, 1, id, link);   // link: dictation's callbacks
//     sender->send(chunk);                                          // the microphone's chunks
//     sender.reset();                                               // the release: the audio ends
//   }
//   std::string cleaned = offline::cleanup_sync(app, transcript, id);
//
// A session captures the reset epoch when it starts; when the engine has
// transcribed it, its text is committed and the session marked completed only
// if the epoch is still the same (a cancel or a newer press drops it).
//
// Any thread; the *_sync calls block (the finish thread), never the main one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "assistant/command_mode.h"
#include "common/result.h"
#include "offline/engine.h"

namespace host {
class App;
}

namespace offline {

// What the on-device engine does for the dictation road (offline/on_device.h
// calls it). Every call may block; none is made on the main thread.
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
  virtual common::Result<assistant::command_mode::CommandAction> command(std::string_view selection,
                                                                          std::string_view instruction,
                                                                          std::string_view target_app) = 0;
};

// The text of an engine that is not there (code "offline_not_ready").
inline constexpr std::string_view NOT_READY_TEXT = "The on-device engine is not ready.";

// The engine of a program with none installed: not requested, not ready;
// cleanup gives the text back, everything else fails with NOT_READY_TEXT.
std::shared_ptr<Engine> absent_engine();

inline constexpr std::string_view OFFLINE_NOTICE_EVENT = "offline-notice";
inline constexpr std::string_view OFFLINE_STATUS_CHANGED_EVENT = "offline-status-changed";

// The error a session reports when its engine stopped being ready.
inline constexpr std::string_view CANCELLED_TEXT = "Offline dictation cancelled.";

// What a session needs of the dictation cells; dictation fills it in.
struct SessionLink {
  std::function<uint64_t()> epoch;             // the current reset epoch
  std::function<uint64_t()> current_session;  // the id of the newest session
  // Appends the session's transcript (the direct-transcript commit).
  std::function<void(uint64_t session_id, const std::string& text)> commit_text;
  // Raises the completed-recording id to this session's (ends the finish wait).
  std::function<void(uint64_t session_id)> raise_completed;
  // Shows an error in the overlay; new_session fills it with show_error when empty.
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

// The mode is chosen and its engine ready or on its way.
bool is_requested(host::App& app);
// The engine belongs to the signed-in user and is ready.
bool is_ready(host::App& app);

// Starts a session on the app's engine. Once its audio ended, the engine
// transcribes it (on the blocking pool); the text is committed, or the
// engine's error shown, only while the epoch and the current session are
// still the session's own; the completed id is raised in every case, after
// the commit. Chunks sent after the epoch moved are dropped.
std::shared_ptr<AudioSender> new_session(host::App& app, uint32_t sample_rate, uint16_t channels,
                                         uint64_t session_id, SessionLink link);
// The same on a given engine, with the transcription run by `run` (the app's
// blocking pool above; tests may run it on a thread of their own).
std::shared_ptr<AudioSender> start_session(std::shared_ptr<Engine> engine, uint32_t sample_rate, uint16_t channels,
                                           uint64_t session_id, SessionLink link,
                                           std::function<void(std::function<void()>)> run);

// The text to paste; `text` itself when the engine does no cleanup.
std::string cleanup_sync(host::App& app, const std::string& text, uint64_t session_id);
// The translation, or the engine's error text.
common::Result<std::string> translate_sync(host::App& app, const std::string& text, std::string_view target_language);
// An on-device Assistant request (no follow-up turns).
common::Result<assistant::command_mode::CommandAction> command_sync(host::App& app, std::string_view selection,
                                                                     std::string_view instruction,
                                                                     std::string_view target_app);

// Shows the overlay window ("visualizer") when it exists; failures ignored.
void reveal_overlay(host::App& app);
// reveal_overlay, then "offline-notice" with the message to every window.
void show_error(host::App& app, std::string_view message);

// {"enabled": bool}, the payload of "offline-status-changed".
nlohmann::ordered_json status_changed_payload(bool enabled);

}  // namespace offline
