// What other areas read of the dictation to stay out of its way, and the
// signal that it changed. A narrow port, so that they need not include the
// dictation's whole state (dictation/dictation_state.h).
//
//   if (dictation::dictating(app)) silence_microphone();          // the meeting recorder, every tick
//   while (dictation::in_progress(app)) wait();                    // on-device meeting work, an import
//   dictation::ActivityWatch watch(app, [&] { cv.notify_all(); }); // woken at every change
//
// The three facts:
//   dictating         a press started a dictation, an Assistant request or a
//                     translation and its capture has not been released (a
//                     wake clears it too); the recorder mutes its microphone;
//   capturing         a dictation session captures audio now;
//   delivery_pending  a finished dictation's text is still being cleaned up
//                     and pasted.
//
// Any thread; the reads take at most a short lock. An App without a dictation answers
// false to all three and never signals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace host {
class App;
}

namespace dictation {

struct DictationState;

bool dictating(host::App& app);
bool capturing(host::App& app);
bool delivery_pending(host::App& app);
// capturing or delivery_pending.
bool in_progress(host::App& app);

// Calls `on_change` after each change of the facts above, on the thread that
// made it and with none of the dictation's locks held, until the watch ends.
// `on_change` must be quick and must not wait for the dictation; it may read
// the facts. Ending the watch while a call runs on another thread lets that
// call finish.
class ActivityWatch {
 public:
  ActivityWatch(host::App& app, std::function<void()> on_change);
  ActivityWatch(const ActivityWatch&) = delete;
  ActivityWatch& operator=(const ActivityWatch&) = delete;
  ~ActivityWatch();

 private:
  std::shared_ptr<DictationState> state_;
  uint64_t id_ = 0;
};

}  // namespace dictation
