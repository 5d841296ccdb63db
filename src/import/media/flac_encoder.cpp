// The FLAC encoding of a recording (import/flac_upload.h) with libsndfile,
// built into the media module (common/media_module.h); the program calls it
// through import/flac_upload.cpp. Samples go from the WAV to the encoder one
// block at a time, so memory stays the same for any length.
#include <sndfile.h>

#include <string>
#include <vector>

#include "import/codes.h"
#include "import/media/parts.h"

namespace import {
namespace {

// Samples handed to the encoder at once: one FLAC block.
constexpr sf_count_t BLOCK = 4096;
constexpr int RATE = 16000;

struct Closer {
  SNDFILE* file = nullptr;
  ~Closer() {
    if (file != nullptr) sf_close(file);
  }
};

}  // namespace

common::Status media::encode_flac(const std::filesystem::path& wav, const std::filesystem::path& flac,
                      const std::function<bool()>& stop) {
  SF_INFO in_info{};
  Closer in{sf_open(wav.c_str(), SFM_READ, &in_info)};
  if (in.file == nullptr) return common::Error(codes::WAV_UNREADABLE, sf_strerror(nullptr));

  SF_INFO out_info{};
  out_info.samplerate = RATE;
  out_info.channels = 1;
  out_info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  Closer out{sf_open(flac.c_str(), SFM_WRITE, &out_info)};
  if (out.file == nullptr) return common::Error(codes::FLAC_FAILED, sf_strerror(nullptr));
  // libFLAC's compression level 5 (0.625 of libsndfile's 0..1 scale): blocks
  // of 4,096 samples, linear prediction up to order 8.
  double level = 0.625;
  sf_command(out.file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);

  // Every channel's sample counts as one of the mono stream, as the
  // recording's own layout is 16 kHz mono.
  // (libsndfile reads whole frames: a block's item count is a multiple of them.)
  const sf_count_t items = in_info.channels > 0 && in_info.channels < BLOCK ? BLOCK - BLOCK % in_info.channels : BLOCK;
  std::vector<short> block(static_cast<size_t>(items));
  while (true) {
    if (stop && stop()) return common::Error(codes::STOPPED, "stopped");
    const sf_count_t got = sf_read_short(in.file, block.data(), items);
    if (got <= 0) break;  // the end, or what a cut-short file holds
    if (sf_write_short(out.file, block.data(), got) != got) {
      return common::Error(codes::FLAC_FAILED, sf_strerror(out.file));
    }
  }
  SNDFILE* done = out.file;
  out.file = nullptr;
  if (const int rc = sf_close(done); rc != SF_ERR_NO_ERROR) return common::Error(codes::FLAC_FAILED, sf_error_number(rc));
  return common::ok_status();
}

}  // namespace import
