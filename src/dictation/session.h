// The dictation session as the shell sees it: the press and release of a
// hotkey role, the sound-effects flag, whether a session is capturing, and
// what happens when the computer wakes.
//
//   dictation::handle_hotkey_pressed(app, dictation::HotkeyKind::Dictation);
//   dictation::handle_hotkey_released(app);
//   dictation::state(app).session.set_sound_effects(false);
//
// The recording session itself (capture, realtime transcription, release)
// comes with the dictation subsystem; until then a press or release is only
// counted, nothing records, and is_recording_active is always false.
//
// Any thread: presses arrive on the main thread (registered shortcuts) and on
// the modifier watcher's thread.
#pragma once

#include <cstddef>
#include <mutex>

#include "dictation/hotkey.h"

namespace host {
class App;
}

namespace dictation {

// What reached the session (diagnostics and tests).
struct SessionInputs {
  size_t dictation_presses = 0;
  size_t command_presses = 0;
  size_t translate_presses = 0;
  size_t releases = 0;
  size_t wakes = 0;
};

// The session's cells, held by DictationState. Any thread.
class Session {
 public:
  // Whether the start, stop and success sounds play. Initially on; the setup
  // hook and the setting-changed hook write it.
  void set_sound_effects(bool on);
  bool sound_effects_enabled() const;

  SessionInputs inputs() const;

 private:
  friend void handle_hotkey_pressed(host::App&, HotkeyKind);
  friend void handle_hotkey_released(host::App&);
  friend void handle_system_wake(host::App&);

  // Written by the setup hook (main thread) and the setting-changed hook (a
  // runtime worker); read by the session's threads.
  mutable std::mutex mu_;
  bool sound_effects_ = true;
  SessionInputs inputs_;
};

// Starts a session of that role when its guards allow. No result.
void handle_hotkey_pressed(host::App& app, HotkeyKind kind);
// Releases the current recording session, whatever its role. No result.
void handle_hotkey_released(host::App& app);
// True while a dictation session captures audio.
bool is_recording_active();

// The wake callback: abandons a session that was active across sleep.
void handle_system_wake(host::App& app);

}  // namespace dictation
