// The meeting_ai area's state: one per App, registered by the area's module
// record (meeting_ai/module.cpp) and reached with app.state<meeting_ai::MeetingAiState>().
//
//   app.state<meeting_ai::MeetingAiState>()->compression.request(app, user_id);
//
// Constructing it starts nothing; the area's exit stops what it runs.
#pragma once

#include "meeting_ai/compression.h"

namespace meeting_ai {

struct MeetingAiState {
  explicit MeetingAiState(meeting_audio::CompressionOptions compression_options = {})
      : compression(std::move(compression_options)) {}

  // The sweep that levels and compresses finished recordings.
  meeting_audio::Compression compression;
};

}  // namespace meeting_ai
