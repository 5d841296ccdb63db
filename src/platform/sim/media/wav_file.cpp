// The simulation's WAV files through libsndfile (audio_host_sim.h's read_wav
// and write_wav), built into the media module (common/media_module.h).
#include <sndfile.h>

#include <algorithm>
#include <string>

#include "platform/sim/media_entry.h"

namespace platform::sim {

// The buffer is sized from the header as frames times channels, with the channels interleaved: 480
// stereo frames give 960 floats.
common::Result<WavData> read_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // No handle exists after a failed open, so the null argument asks libsndfile for the error of
  // that last open.
  if (file == nullptr) return common::Error("wav_unreadable", "Cannot read " + path.string() + ": " + sf_strerror(nullptr));
  WavData out;
  out.sample_rate = static_cast<uint32_t>(info.samplerate);
  out.channels = static_cast<uint16_t>(info.channels);
  out.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_read_float(file, out.samples.data(), static_cast<sf_count_t>(out.samples.size()));
  sf_close(file);
  // The header can promise more samples than the read delivers, so the tail is cut to what
  // arrived. The clamp keeps a negative count from turning into a huge size.
  out.samples.resize(static_cast<size_t>(std::max<sf_count_t>(0, got)));
  return out;
}

common::Status write_wav(const std::filesystem::path& path, const WavData& data, bool float_samples) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(data.sample_rate);
  info.channels = data.channels;
  info.format = SF_FORMAT_WAV | (float_samples ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return common::Error("wav_unwritable", "Cannot write " + path.string());
  // Without clipping, samples beyond full scale could wrap round when converted to 16 bits; with
  // it, 1.5 is stored as 32767.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t wrote = sf_write_float(file, data.samples.data(), static_cast<sf_count_t>(data.samples.size()));
  sf_close(file);
  // Items are compared, not frames, and only after the close, so the handle is released on both
  // outcomes.
  if (wrote != static_cast<sf_count_t>(data.samples.size())) return common::Error("wav_unwritable", "Short write to " + path.string());
  return common::ok_status();
}

}  // namespace platform::sim

namespace {

// Filled by position, so the order must follow the fields of Entry.
constexpr platform::sim::media::Entry TABLE{&platform::sim::read_wav, &platform::sim::write_wav};

}  // namespace

// C linkage keeps the exported name equal to the string in ENTRY.
extern "C" __attribute__((visibility("default"))) const platform::sim::media::Entry* sorvane_media_sim() {
  return &TABLE;
}
