// Everything the dictation area keeps while the program runs, in one object
// the App owns (start-up registers it with Builder::manage):
//
//   auto& dictation = dictation::state(app);
//   dictation.follow_up.arm(turns);
//   dictation.timing.mark(session_id, "ws_connected");
//
// Each part guards itself (its own header says how); none of them needs
// another part's lock. The wake observer comes off when the application exits
// (the area's run event) or when the object ends, whichever is first.
#pragma once

#include <memory>

#include "dictation/app_context.h"
#include "dictation/dictation_timing.h"
#include "dictation/follow_up.h"
#include "dictation/hotkey.h"
#include "dictation/macos_escape_monitor.h"
#include "dictation/macos_wake_monitor.h"
#include "dictation/music_player.h"
#include "dictation/realtime_session.h"
#include "dictation/release.h"
#include "dictation/session.h"
#include "dictation/speech_recovery.h"
#include "overlay/audio_visualizer.h"
#include "text/cleanup_reports.h"
#include "text/paste.h"

namespace host {
class App;
}

namespace dictation {

struct DictationState {
  // Session timings read the desktop's `clock`.
  explicit DictationState(std::shared_ptr<const platform::Clock> clock) : clock(clock), timing(std::move(clock)) {}

  // The desktop's clock: every wait and span of a dictation runs on it (platform/time_limit.h).
  const std::shared_ptr<const platform::Clock> clock;
  HotkeySlots hotkeys;
  Session session;
  dictation_timing::Records timing;
  FollowUp follow_up;
  SpeechRecovery recovery;
  MusicPause music;
  app_context::SessionStyleApp style_app;
  macos_wake_monitor::WakeMonitor wake;
  macos_escape_monitor::EscapeMonitor escape;
  text::dictation_style::CleanupReports cleanup_reports;
  // The voice meter every capture feeds; its loudness envelope carries over
  // from one dictation to the next.
  std::shared_ptr<overlay::audio_visualizer::Meter> meter = std::make_shared<overlay::audio_visualizer::Meter>();
  // The clipboard's turn for the pastes of every dictation, so that one in
  // quick succession after another never pastes or gives back the other's text.
  const std::shared_ptr<text::paste::PasteTurn> paste_turn = std::make_shared<text::paste::PasteTurn>();
  // The realtime sessions still running, which the exit stops.
  elevenlabs::RunningSessions realtime;
  // Last: it ends first, waiting for the finishing steps that use the parts above.
  FinishingSteps finishing;
};

// The application's dictation state. Throws std::logic_error when the App was
// built without one (a wiring mistake, never a run-time condition).
DictationState& state(host::App& app);

}  // namespace dictation
