// pulse_system_audio() hands out a facility that loads the PulseAudio module
// (platform/pulse/, sorvane-pulse.so) the first time it is asked anything.
#include "platform/pulse_system_audio.h"

#include <mutex>

#include "common/media_module.h"

namespace platform {
namespace {

class DeferredPulseSystemAudio final : public SystemAudio {
 public:
  SystemAudioStatus status() override {
    auto audio = loaded();
    return audio ? (*audio)->status() : SystemAudioStatus::Unsupported;
  }
  common::Result<std::unique_ptr<SystemAudioCapture>> start(SystemAudioCallback on_buffer) override {
    auto audio = loaded();
    if (!audio) return common::Error("system_audio_unsupported", audio.error().message);
    return (*audio)->start(std::move(on_buffer));
  }

 private:
  // The module's facility, made once; a failed load is tried again next time.
  common::Result<SystemAudio*> loaded() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!audio_) {
      auto entry = common::media_module::entry("sorvane_pulse_system_audio", common::media_module::PULSE_FILE_NAME);
      if (!entry) return entry.error();
      reinterpret_cast<void (*)(std::shared_ptr<SystemAudio>*)>(*entry)(&audio_);
      if (!audio_) return common::Error("pulse_module", "The audio module made no system audio.");
    }
    return audio_.get();
  }

  std::mutex mu_;
  std::shared_ptr<SystemAudio> audio_;  // guarded by mu_
};

}  // namespace

std::shared_ptr<SystemAudio> pulse_system_audio() { return std::make_shared<DeferredPulseSystemAudio>(); }

}  // namespace platform
