// The media module's table for the meeting area (meeting_audio/media_entry.h).
#include "meeting_audio/media_entry.h"

namespace meeting_audio::media {
namespace {

constexpr Entry TABLE{&audio_codec::decode, &audio_codec::encode_aac, &audio_codec::container_seconds,
                      &leveling::level_wav};

}  // namespace
}  // namespace meeting_audio::media

extern "C" __attribute__((visibility("default"))) const meeting_audio::media::Entry* sorvane_media_meeting_audio() {
  return &meeting_audio::media::TABLE;
}
