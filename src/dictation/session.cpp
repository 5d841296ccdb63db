#include "dictation/session.h"

#include <mutex>

namespace dictation {
namespace {

// SOUND_EFFECTS: written by the setup hook (main thread) and the
// setting-changed hook (a runtime worker); read by the session's threads.
std::mutex SOUND_EFFECTS_MUTEX;
bool SOUND_EFFECTS = true;

std::mutex INPUTS_MUTEX;  // guards INPUTS
SessionInputs INPUTS;

}  // namespace

void handle_hotkey_pressed(host::App&, HotkeyKind kind) {
  std::lock_guard<std::mutex> lock(INPUTS_MUTEX);
  switch (kind) {
    case HotkeyKind::Dictation: ++INPUTS.dictation_presses; break;
    case HotkeyKind::Command: ++INPUTS.command_presses; break;
    case HotkeyKind::Translate: ++INPUTS.translate_presses; break;
  }
}

void handle_hotkey_released(host::App&) {
  std::lock_guard<std::mutex> lock(INPUTS_MUTEX);
  ++INPUTS.releases;
}

bool is_recording_active() { return false; }

void set_sound_effects(bool on) {
  std::lock_guard<std::mutex> lock(SOUND_EFFECTS_MUTEX);
  SOUND_EFFECTS = on;
}

bool sound_effects_enabled() {
  std::lock_guard<std::mutex> lock(SOUND_EFFECTS_MUTEX);
  return SOUND_EFFECTS;
}

void handle_system_wake(host::App&) {
  std::lock_guard<std::mutex> lock(INPUTS_MUTEX);
  ++INPUTS.wakes;
}

SessionInputs session_inputs() {
  std::lock_guard<std::mutex> lock(INPUTS_MUTEX);
  return INPUTS;
}

void reset_session_for_tests() {
  {
    std::lock_guard<std::mutex> lock(INPUTS_MUTEX);
    INPUTS = {};
  }
  set_sound_effects(true);
}

}  // namespace dictation
