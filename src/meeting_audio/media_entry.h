// What the media module (common/media_module.h) gives this area: FFmpeg's
// decoding, AAC encoding and container probing (audio_codec.h) and the
// leveling of a WAV (audio_leveling.h). The module defines them
// (meeting_audio/media/); the area's own definitions of the same functions load
// the module and call through this table.
#pragma once

#include "meeting_audio/audio_codec.h"
#include "meeting_audio/audio_leveling.h"

namespace meeting_audio::media {

inline constexpr const char* ENTRY = "sorvane_media_meeting_audio";

struct Entry {
  common::Status (*decode)(const std::filesystem::path&, const audio_codec::DecodeHandlers&,
                           const audio_codec::DecodeOptions&);
  common::Status (*encode_aac)(const std::filesystem::path&, const std::filesystem::path&,
                               const audio_codec::AacOptions&);
  common::Result<double> (*container_seconds)(const std::filesystem::path&);
  common::Status (*level_wav)(const std::filesystem::path&, const std::filesystem::path&,
                              const std::function<bool()>&);
};

// The table, loading the module on first use.
common::Result<const Entry*> entry();

}  // namespace meeting_audio::media
