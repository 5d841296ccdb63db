// The meeting_audio area's state: one per App, registered by the area's module
// record (meeting_audio/module.cpp) and reached with
// app.state<meeting_audio::MeetingAudioState>().
//
//   app.state<meeting_audio::MeetingAudioState>()->compression.request(app, user_id);
//
// Constructing it starts nothing; the area's exit stops the sweep.
#pragma once

#include "meeting_audio/compression.h"

namespace meeting_audio {

struct MeetingAudioState {
  explicit MeetingAudioState(CompressionOptions compression_options = {})
      : compression(std::move(compression_options)) {}

  // The sweep that levels and compresses finished recordings.
  Compression compression;
};

}  // namespace meeting_audio
