// What the media module (common/media_module.h) gives the import area: the
// FFmpeg decoding of an imported file (audio_decoder.h) and the FLAC encoding
// of a recording through libsndfile (flac_upload.h). The module defines them
// (import/media/); the area's own definitions load the module and call
// through this table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "import/flac_upload.h"

namespace import::media {

inline constexpr const char* ENTRY = "sorvane_media_import";

// An opened file's default audio track, decoded a packet at a time into
// 16 kHz mono signed 16-bit samples (FFmpeg's resampler makes the rate and
// the mix; a change of the stream's format mid-way re-makes it after the old
// format's samples were drained). Owned by one thread at a time.
struct Source;

struct Opened {
  Source* source = nullptr;
  // The track's length as the container states it (duration x time base),
  // nothing when the container does not state it or only estimates it from
  // the bit rate.
  std::optional<double> seconds;
};

struct Entry {
  common::Status (*encode_flac)(const std::filesystem::path&, const std::filesystem::path&,
                                const std::function<bool()>&);
  // Probes the file (by its content, the extension only a hint) and opens
  // its default audio track (a video container's audio track) and decoder;
  // the library's text when any of that fails.
  common::Result<Opened> (*open_source)(const std::filesystem::path&);
  // Reads packets until one of the track's packets was decoded, and appends
  // its samples to `out` (possibly none: the decoder may hold them back, and
  // a packet with bad data is skipped). False once the end of the file was
  // reached (a file cut short ends there too) and every held sample was
  // appended; the library's text for a read or decode failure.
  common::Result<bool> (*read_source)(Source*, std::vector<int16_t>& out);
  void (*close_source)(Source*);
};

// The table, loading the module on first use.
common::Result<const Entry*> entry();

}  // namespace import::media
