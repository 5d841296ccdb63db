// What other areas read of the dictation to stay out of its way: whether one
// is under way now. A narrow port, so that they need not include the
// dictation's whole state (dictation/dictation_state.h).
//
//   while (dictation::in_progress(app)) wait();   // on-device meeting work
//
// Any thread; reads two atomic cells, no lock.
#pragma once

namespace host {
class App;
}

namespace dictation {

// True while a dictation captures audio, or while the text of a finished one
// is still being cleaned up and pasted. False for an App without a dictation.
bool in_progress(host::App& app);

}  // namespace dictation
