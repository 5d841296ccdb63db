// Checking a recording's WAV header against the audio really in the file.
//
//   auto layout = wav_header::inspect(path);
//   if (!layout) return layout.error();
//   if (!layout->header_agrees()) wav_header::repair(path, *layout);
//   double seconds = layout->seconds();
//
// A recorder that is cut off (a crash, a power loss, a kill) leaves a WAV whose
// header still gives the data size of its last update, while the samples go
// on to the end of the file; a writer that never finished may leave a size
// that runs past the end. A reader that trusts the header then sees less (or
// more) audio than is there. The data actually in the file decides here:
//   - a data chunk that claims more bytes than the file holds has the bytes
//     the file holds;
//   - a data chunk that claims fewer bytes than follow it has all the bytes to
//     the end of the file, unless what follows its end is a clean run of
//     further chunks up to the end of the file (a WAV with trailing chunks);
// in whole frames. Only RIFF/WAVE files with their "fmt " chunk before the
// "data" chunk are read.
//
// Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace meeting_audio::wav_header {

struct Layout {
  uint64_t data_offset = 0;     // the first byte of the samples
  uint64_t declared_bytes = 0;  // the data chunk's size as its header gives it
  uint64_t data_bytes = 0;      // the data really there, in whole frames
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint16_t block_align = 0;     // bytes per frame
  uint16_t bits = 0;

  // Whether the header gives as many whole frames as are there.
  bool header_agrees() const { return declared_bytes - declared_bytes % block_align == data_bytes; }
  uint64_t frames() const { return data_bytes / block_align; }
  double seconds() const { return static_cast<double>(frames()) / sample_rate; }
};

// The layout of the WAV at `path`. Fails with the operating system's error
// text, or "not a RIFF WAVE file", or "the WAV header is damaged" (no format
// or data chunk where chunks should be, a zero rate or frame size).
common::Result<Layout> inspect(const std::filesystem::path& path);

// Rewrites the RIFF and data chunk sizes in place so that they give
// `layout.data_bytes`, and flushes the file to disk. Fails with the operating
// system's error text, or "the WAV is too long for its header" past 4 GiB.
common::Status repair(const std::filesystem::path& path, const Layout& layout);

}  // namespace meeting_audio::wav_header
