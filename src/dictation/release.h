// Ending a capture: the hotkey's release, the loss of the microphone, and the
// computer waking from sleep while a session records. The session's cells are
// Session's (session.h); this is what happens around them.
//
//   dictation::release_recording(app, /*match_session=*/false, 0);   // what the hotkey release does
//   dictation::release_after_input_loss(app, session_id);            // (session.h) releases through here
//   dictation::handle_system_wake(app);                              // the wake observer's callback
//
// Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace host {
class App;
}

namespace dictation {

struct DictationState;
struct ReleasedSession;

// The finishing steps of released sessions, each on a thread of its own,
// held by DictationState. Until the delivery path plugs in its own step (the
// session's `released` hook), a step waits for the session's transcript
// (completion, a new epoch, or the finalize timeout plus 250 ms) and closes
// its timing record.
class FinishingSteps {
 public:
  FinishingSteps() = default;
  FinishingSteps(const FinishingSteps&) = delete;
  FinishingSteps& operator=(const FinishingSteps&) = delete;
  ~FinishingSteps() { join_all(); }

  // Starts the default step for the session. False when no thread could be
  // started or the steps are stopping (the record is closed at once then).
  bool start(DictationState& state, const ReleasedSession& released);
  // Runs `body` on a thread of its own, held and joined like the steps (the
  // dictation road's finishing steps and capture threads); `body` is handed
  // the flag the application's exit raises. False when no thread could be
  // started or the steps are stopping (`body` never runs then).
  bool run(std::function<void(const std::atomic<bool>& stop)> body);
  // Cuts the waits short and waits for every step (the application's exit);
  // later starts are refused.
  void join_all();

 private:
  struct Step {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;  // guards the two below
  std::vector<Step> steps_;  // ended ones are joined when the next starts
  bool stopping_ = false;
  std::shared_ptr<std::atomic<bool>> stop_flag_ = std::make_shared<std::atomic<bool>>(false);
};

// Ends the capturing session (match_session false: whichever records; true:
// only `session_id`): the session's cells end the capture (the audio queue
// closes), the timing mark "release_received", "stop-and-process" and
// "stream-reset" {"session_id"}, then the finishing step (the session's
// `released` hook, or the default one). A release that finds nothing to end
// changes nothing, the meeting's dictating flag included. True when it took effect.
bool release_recording(host::App& app, bool match_session, uint64_t session_id);

// "asrFinalizeTimeoutMs" snapped to 0, 250, 500, 1000, 2000, 3000, 5000 or
// 8000 (a tie to the smaller); 3000 when missing or not a non-negative integer.
std::chrono::milliseconds finalize_timeout();

}  // namespace dictation
