#include "dictation/session.h"

#include "dictation/dictation_state.h"

namespace dictation {

void handle_hotkey_pressed(host::App& app, HotkeyKind kind) {
  Session& s = state(app).session;
  std::lock_guard<std::mutex> lock(s.mu_);
  switch (kind) {
    case HotkeyKind::Dictation: ++s.inputs_.dictation_presses; break;
    case HotkeyKind::Command: ++s.inputs_.command_presses; break;
    case HotkeyKind::Translate: ++s.inputs_.translate_presses; break;
  }
}

void handle_hotkey_released(host::App& app) {
  Session& s = state(app).session;
  std::lock_guard<std::mutex> lock(s.mu_);
  ++s.inputs_.releases;
}

bool is_recording_active() { return false; }

void Session::set_sound_effects(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  sound_effects_ = on;
}

bool Session::sound_effects_enabled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sound_effects_;
}

void handle_system_wake(host::App& app) {
  Session& s = state(app).session;
  std::lock_guard<std::mutex> lock(s.mu_);
  ++s.inputs_.wakes;
}

SessionInputs Session::inputs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return inputs_;
}

}  // namespace dictation
