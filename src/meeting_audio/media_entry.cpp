// The area's functions that the media module defines (meeting_audio/media/),
// as calls through its table: FFmpeg and libsndfile load with the module the
// first time a file is decoded, encoded, probed or leveled.
#include "meeting_audio/media_entry.h"

#include "common/media_module.h"

namespace meeting_audio {

common::Result<const media::Entry*> media::entry() {
  auto found = common::media_module::entry(ENTRY);
  if (!found) return found.error();
  return reinterpret_cast<const Entry* (*)()>(*found)();
}

namespace audio_codec {

common::Status decode(const std::filesystem::path& path, const DecodeHandlers& handlers, const DecodeOptions& options) {
  auto media = media::entry();
  if (!media) return media.error();
  return (*media)->decode(path, handlers, options);
}

common::Status encode_aac(const std::filesystem::path& input, const std::filesystem::path& output,
                          const AacOptions& options) {
  auto media = media::entry();
  if (!media) return media.error();
  return (*media)->encode_aac(input, output, options);
}

common::Result<double> container_seconds(const std::filesystem::path& path) {
  auto media = media::entry();
  if (!media) return media.error();
  return (*media)->container_seconds(path);
}

}  // namespace audio_codec

common::Status leveling::level_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                   const std::function<bool()>& stop) {
  auto media = media::entry();
  if (!media) return media.error();
  return (*media)->level_wav(input, output, stop);
}

}  // namespace meeting_audio
