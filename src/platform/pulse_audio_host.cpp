// pulse_audio_host() hands out a host that loads the PulseAudio module
// (platform/pulse/, sorvane-pulse.so) the first time it is asked anything, so
// a start-up that never opens a microphone never loads libpulse.
#include "platform/pulse_audio_host.h"

#include <mutex>

#include "common/media_module.h"

namespace platform {
namespace {

class DeferredPulseHost final : public AudioHost {
 public:
  common::Result<std::vector<AudioDevice>> devices() override {
    auto host = loaded();
    if (!host) return common::Error("enumeration_failed", host.error().message);
    return (*host)->devices();
  }
  std::optional<AudioDevice> default_input() override {
    auto host = loaded();
    if (!host) return std::nullopt;
    return (*host)->default_input();
  }
  common::Result<InputConfig> default_input_config(const AudioDevice& device) override {
    auto host = loaded();
    if (!host) return common::Error("config_failed", host.error().message);
    return (*host)->default_input_config(device);
  }
  common::Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDevice& device, const InputConfig& config,
                                                                  AudioDataCallback on_data,
                                                                  StreamErrorCallback on_error) override {
    auto host = loaded();
    if (!host) return common::Error("stream_build_failed", host.error().message);
    return (*host)->build_input_stream(device, config, std::move(on_data), std::move(on_error));
  }

 private:
  // The module's host, made once; a failed load is tried again next time.
  common::Result<AudioHost*> loaded() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!host_) {
      auto entry = common::media_module::entry("sorvane_pulse_audio_host", common::media_module::PULSE_FILE_NAME);
      if (!entry) return entry.error();
      reinterpret_cast<void (*)(std::shared_ptr<AudioHost>*)>(*entry)(&host_);
      if (!host_) return common::Error("pulse_module", "The audio module made no host.");
    }
    return host_.get();
  }

  std::mutex mu_;
  std::shared_ptr<AudioHost> host_;  // guarded by mu_
};

}  // namespace

std::shared_ptr<AudioHost> pulse_audio_host() { return std::make_shared<DeferredPulseHost>(); }

}  // namespace platform
