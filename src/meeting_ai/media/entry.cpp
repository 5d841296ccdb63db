// The media module's table for the meeting area (meeting_ai/media_entry.h).
#include "meeting_ai/media_entry.h"

namespace meeting_ai::media {
namespace {

constexpr Entry TABLE{&audio_codec::decode, &audio_codec::encode_aac, &audio_codec::container_seconds,
                      &leveling::level_wav};

}  // namespace
}  // namespace meeting_ai::media

extern "C" __attribute__((visibility("default"))) const meeting_ai::media::Entry* sorvane_media_meeting_ai() {
  return &meeting_ai::media::TABLE;
}
