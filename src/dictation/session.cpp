#include "dictation/session.h"

#include "dictation/dictation_state.h"

#include <chrono>

#include "host/app.h"

namespace dictation {

void handle_hotkey_pressed(host::App& app, HotkeyKind kind) {
  Session& s = state(app).session;
  {
    std::lock_guard<std::mutex> lock(s.mu_);
    switch (kind) {
      case HotkeyKind::Dictation: ++s.inputs_.dictation_presses; break;
      case HotkeyKind::Command: ++s.inputs_.command_presses; break;
      case HotkeyKind::Translate: ++s.inputs_.translate_presses; break;
    }
  }
  const auto now = app.desktop().clock().now().time_since_epoch();
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  if (auto id = state(app).recording.begin(kind, now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms))) {
    state(app).timing.begin(*id);
  }
}

void handle_hotkey_released(host::App& app) {
  Session& s = state(app).session;
  {
    std::lock_guard<std::mutex> lock(s.mu_);
    ++s.inputs_.releases;
  }
  state(app).recording.clear_input_lost_hold();
  release_recording(app, false, 0);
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

SessionInputs Session::inputs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return inputs_;
}

}  // namespace dictation
