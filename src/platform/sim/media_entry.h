// What the media module (common/media_module.h) gives the simulation: WAV
// files through libsndfile (audio_host_sim.h). The module defines them
// (platform/sim/media/); the simulation's own definitions load it and call
// through this table.
#pragma once

#include "platform/sim/audio_host_sim.h"

namespace platform::sim::media {

inline constexpr const char* ENTRY = "sorvane_media_sim";

struct Entry {
  common::Result<WavData> (*read_wav)(const std::filesystem::path&);
  common::Status (*write_wav)(const std::filesystem::path&, const WavData&, bool);
};

// The table, loading the module on first use.
common::Result<const Entry*> entry();

}  // namespace platform::sim::media
