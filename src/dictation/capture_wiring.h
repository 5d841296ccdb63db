// What the capture and the realtime session take from the running
// application: its events, developer lines, timing record, microphones,
// meter, settings and the speech service's address.
//
//   auto hooks = dictation::realtime_hooks(app);      // then the session's own:
//   hooks.get_token = ...;  hooks.is_recording_active = ...;  hooks.stream_ready = ...;
//   hooks.commit_segment = ...;  hooks.raise_completed = ...;
//   auto link = dictation::capture_link(app);         // then publish_queue, current_session,
//                                                     // is_recording_active, start_recognizer,
//                                                     // raise_completed, input_lost
//
// The members left empty belong to the session's cells, which own whether a
// dictation records and which session is current. Any thread.
#pragma once

#include "dictation/audio_capture.h"
#include "dictation/realtime_session.h"

namespace host {
class App;
}

namespace dictation {

// The configured speech service, trusting the test's authority in a test run.
elevenlabs::Endpoint realtime_endpoint();

// emit, dev_log, mark and refill_token_reserve (the account's realtime-token
// reserve, refilled in the background) filled in.
elevenlabs::SessionHooks realtime_hooks(host::App& app);

// emit, dev_log, mark and field filled in.
capture::CaptureLink capture_link(host::App& app);

// The desktop's microphones, the application's meter and the saved
// "inputDevice", read now.
capture::CaptureEnv capture_env(host::App& app);

// show_error ("offline-notice" to every window), dev_log and field filled in.
capture::InputLossLink input_loss_link(host::App& app);

}  // namespace dictation
