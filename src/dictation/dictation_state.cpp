/*
 * Resolves the App's registered DictationState to a plain reference, turning a missing
 * registration into an exception.
 */
#include "dictation/dictation_state.h"

#include <stdexcept>

#include "host/app.h"

namespace dictation {

DictationState& state(host::App& app) {
  auto held = app.state<DictationState>();
  if (!held) throw std::logic_error("the application was built without the dictation state");
  return *held;
}

}  // namespace dictation
