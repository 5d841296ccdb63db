// The facilities the PulseAudio module (platform/pulse/, sorvane-pulse.so)
// makes, each loaded the first time the program asks it anything, so a
// start-up that never opens a microphone or records the computer's audio
// never loads libpulse.
//
//   PulseModuleObject<AudioHost> host_{"sorvane_pulse_audio_host", "The audio module made no host."};
//   auto host = host_.get();   // the module's host, made once
//   if (!host) return common::Error("enumeration_failed", host.error().message);
//
// Any thread.
#pragma once

#include <memory>
#include <mutex>

#include "common/media_module.h"
#include "common/result.h"

namespace platform {

// What the module's entry `entry` (void entry(std::shared_ptr<T>* out)) makes.
template <typename T>
class PulseModuleObject {
 public:
  // `made_nothing`: the error's sentence when the entry leaves `out` empty.
  PulseModuleObject(const char* entry, const char* made_nothing) : entry_(entry), made_nothing_(made_nothing) {}

  // Made once; a failed load is tried again next time.
  common::Result<T*> get() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!object_) {
      auto found = common::media_module::entry(entry_, common::media_module::PULSE_FILE_NAME);
      if (!found) return found.error();
      reinterpret_cast<void (*)(std::shared_ptr<T>*)>(*found)(&object_);
      if (!object_) return common::Error("pulse_module", made_nothing_);
    }
    return object_.get();
  }

 private:
  const char* const entry_;
  const char* const made_nothing_;
  std::mutex mu_;
  std::shared_ptr<T> object_;  // guarded by mu_
};

}  // namespace platform
