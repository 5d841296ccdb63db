// pulse_system_audio() hands out a facility that loads the PulseAudio module
// (platform/pulse/, sorvane-pulse.so) the first time it is asked anything.
#include "platform/pulse_system_audio.h"

#include "platform/pulse_module.h"

namespace platform {
namespace {

class DeferredPulseSystemAudio final : public SystemAudio {
 public:
  SystemAudioStatus status() override {
    auto audio = audio_.get();
    return audio ? (*audio)->status() : SystemAudioStatus::Unsupported;
  }
  common::Result<std::unique_ptr<SystemAudioCapture>> start(SystemAudioCallback on_buffer) override {
    auto audio = audio_.get();
    if (!audio) return common::Error("system_audio_unsupported", audio.error().message);
    return (*audio)->start(std::move(on_buffer));
  }

 private:
  PulseModuleObject<SystemAudio> audio_{"sorvane_pulse_system_audio", "The audio module made no system audio."};
};

}  // namespace

std::shared_ptr<SystemAudio> pulse_system_audio() { return std::make_shared<DeferredPulseSystemAudio>(); }

}  // namespace platform
