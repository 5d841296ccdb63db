// The engine's WAV readers, which the media module defines (engine/media/),
// as calls through its table: libsndfile loads with the module the first time
// a WAV is read.
#include "engine/media_entry.h"

#include "common/media_module.h"

namespace engine {

common::Result<const media::Entry*> media::entry() {
  auto found = common::media_module::entry(ENTRY);
  if (!found) return found.error();
  return reinterpret_cast<const Entry* (*)()>(*found)();
}

common::Result<WavAudio> read_wav(std::string_view bytes) {
  auto media = media::entry();
  if (!media) return media.error();
  return (*media)->read_wav(bytes);
}

common::Result<WavAudio> read_wav_file(const std::filesystem::path& path) {
  auto media = media::entry();
  if (!media) return media.error();
  return (*media)->read_wav_file(path);
}

}  // namespace engine
