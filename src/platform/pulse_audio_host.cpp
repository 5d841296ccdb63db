// pulse_audio_host() hands out a host that loads the PulseAudio module
// (platform/pulse/, sorvane-pulse.so) the first time it is asked anything, so
// a start-up that never opens a microphone never loads libpulse.
#include "platform/pulse_audio_host.h"

#include "platform/pulse_module.h"

namespace platform {
namespace {

class DeferredPulseHost final : public AudioHost {
 public:
  common::Result<std::vector<AudioDevice>> devices() override {
    auto host = host_.get();
    if (!host) return common::Error("enumeration_failed", host.error().message);
    return (*host)->devices();
  }
  std::optional<AudioDevice> default_input() override {
    auto host = host_.get();
    if (!host) return std::nullopt;
    return (*host)->default_input();
  }
  common::Result<InputConfig> default_input_config(const AudioDevice& device) override {
    auto host = host_.get();
    if (!host) return common::Error("config_failed", host.error().message);
    return (*host)->default_input_config(device);
  }
  common::Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDevice& device, const InputConfig& config,
                                                                  AudioDataCallback on_data,
                                                                  StreamErrorCallback on_error) override {
    auto host = host_.get();
    if (!host) return common::Error("stream_build_failed", host.error().message);
    return (*host)->build_input_stream(device, config, std::move(on_data), std::move(on_error));
  }

 private:
  PulseModuleObject<AudioHost> host_{"sorvane_pulse_audio_host", "The audio module made no host."};
};

}  // namespace

std::shared_ptr<AudioHost> pulse_audio_host() { return std::make_shared<DeferredPulseHost>(); }

}  // namespace platform
