// What the media module (common/media_module.h) gives the engine: reading a
// WAV with libsndfile (audio.h). The module defines the readers
// (engine/media/); the engine's own definitions load it and call through this
// table.
#pragma once

#include "engine/audio.h"

namespace engine::media {

inline constexpr const char* ENTRY = "sorvane_media_engine";

struct Entry {
  common::Result<WavAudio> (*read_wav)(std::string_view);
  common::Result<WavAudio> (*read_wav_file)(const std::filesystem::path&);
};

// The table, loading the module on first use.
common::Result<const Entry*> entry();

}  // namespace engine::media
