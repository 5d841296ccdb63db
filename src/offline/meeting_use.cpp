/*
 * Counts the pieces of meeting work in progress in the engine's meeting_users and starts the
 * engine for them when it is not ready. The guard that brings the count back to zero sets a timer,
 * which runs idle_stop on the blocking pool with the generation noted at that moment.
 * ensure_for_meetings takes one look at the state, starts a pack if no setup is under way, then
 * polls the phase. It and idle_stop both hold the operation lock around their start or stop, so
 * the two cannot overlap.
 */
#include "engine/meetings.h"

#include <thread>

#include "host/app.h"
#include "host/runtime.h"
#include "offline/codes.h"
#include "offline/engine.h"
#include "offline/lifecycle.h"

namespace offline {
namespace {

using engine::COULD_NOT_START_FOR_MEETINGS_TEXT;
using engine::MEETINGS_SIGN_IN_TEXT;
using engine::NO_SUMMARY_PACK_TEXT;
using engine::TOO_LONG_FOR_MEETINGS_TEXT;

// No pack, or an id the catalogue has no pipeline for, counts as not writing text.
bool writes_text(const Catalogue& catalogue, const std::optional<std::string>& pack) {
  if (!pack) return false;
  auto p = catalogue.pipeline(*pack);
  return p && p->supports_text();
}

// Standby is left out on purpose: ensure_for_meetings has to start an engine in that phase, while
// in these five it only waits.
bool setting_up(Phase phase) {
  return phase == Phase::Downloading || phase == Phase::Verifying || phase == Phase::Installing ||
         phase == Phase::Loading || phase == Phase::Checking;
}

// The idle stop: stops the engine only when nothing wanted it since the
// last guard went.
void idle_stop(host::App& app, uint64_t generation) {
  auto engine = app.state<EngineState>();
  if (!engine) return;
  // Held from the decision through the stop, so a start made under the same lock cannot slip in
  // between. The state lock is taken inside it and is free again before stop runs.
  std::lock_guard<std::mutex> op(engine->operation_lock());
  const bool stop_now = engine->with_state([&](const State& s) {
    return engine->generation() == generation && engine->meeting_users.load() == 0 && !s.status.dictation &&
           !s.status.keep_ready && s.status.phase == Phase::Ready;
  });
  if (stop_now) (void)stop(app);
}

}  // namespace
}  // namespace offline

namespace engine {

using offline::EngineState;
using offline::MeetingTimes;
using offline::Phase;
using offline::State;

MeetingUse::MeetingUse(host::App& app) : app_(&app) {
  if (auto engine = app.state<EngineState>()) engine->meeting_users.fetch_add(1);
}

MeetingUse::~MeetingUse() {
  auto engine = app_->state<EngineState>();
  if (!engine) return;
  // fetch_sub gives the count before the subtraction: three guards going see 3, 2 and 1, and only
  // the one that sees 1 sets the timer.
  if (engine->meeting_users.fetch_sub(1) != 1) return;
  const uint64_t generation = engine->generation();
  host::App* app = app_;
  // The callback captures the app pointer and the generation, not the guard, which is gone by
  // then.
  app_->desktop().clock().after(engine->options().meetings.idle_stop, [app, generation] {
    host::runtime::spawn_blocking([app, generation] { offline::idle_stop(*app, generation); });
  });
}

common::Status ensure_for_meetings(host::App& app) {
  auto engine = app.state<EngineState>();
  if (!engine) return common::Error(offline::codes::SIGN_IN, std::string(MEETINGS_SIGN_IN_TEXT));
  struct Look {
    bool signed_in = false;
    bool ready = false;
    std::optional<std::string> candidate;
  };
  const Look look = engine->with_state([&](const State& s) {
    Look l;
    // The first test matters when nobody is signed in: two empty values would compare equal.
    l.signed_in = s.owner && s.owner == engine->signed_in_user();
    if (!l.signed_in) return l;
    const Phase phase = s.status.phase;
    if (phase == Phase::Ready && offline::writes_text(engine->catalogue(), s.status.pack)) {
      l.ready = true;
      return l;
    }
    // A Ready engine whose pack writes no text gets here too. Its own pack is picked, not the
    // installed one, so no candidate results and the call ends with NO_SUMMARY_PACK.
    const auto& pick = (phase == Phase::Ready || phase == Phase::Standby || offline::setting_up(phase)) ? s.status.pack
                                                                                               : s.status.installed;
    if (offline::writes_text(engine->catalogue(), pick)) l.candidate = pick;
    return l;
  });
  if (!look.signed_in) return common::Error(offline::codes::SIGN_IN, std::string(MEETINGS_SIGN_IN_TEXT));
  if (look.ready) return common::ok_status();
  if (!look.candidate) return common::Error(offline::codes::NO_SUMMARY_PACK, std::string(NO_SUMMARY_PACK_TEXT));

  const bool under_way = engine->with_state([](const State& s) { return offline::setting_up(s.status.phase); });
  if (!under_way) {
    std::lock_guard<std::mutex> op(engine->operation_lock());
    // The lock goes at the end of this block, before the wait, so a stop can still get through
    // while this thread polls.
    if (auto st = offline::start(app, *look.candidate, {.download = false, .for_meetings = true}); !st) return st;
  }

  const MeetingTimes& times = engine->options().meetings;
  // With polls = 3 and poll = 1 s the phase is read at about 0, 1 and 2 s, and the call gives up
  // at about 3 s.
  for (size_t i = 0; i < times.polls; ++i) {
    const Phase phase = engine->with_state([](const State& s) { return s.status.phase; });
    if (phase == Phase::Ready) return common::ok_status();
    // Unbound (an account change came meanwhile) ends the wait as a stop does.
    if (phase == Phase::Off || phase == Phase::Failed || phase == Phase::None) {
      return common::Error(offline::codes::MEETINGS_NOT_STARTED,
                           std::string(COULD_NOT_START_FOR_MEETINGS_TEXT));
    }
    std::this_thread::sleep_for(times.poll);
  }
  return common::Error(offline::codes::MEETINGS_TOO_SLOW, std::string(TOO_LONG_FOR_MEETINGS_TEXT));
}

}  // namespace engine
