// A WAV recording written as it goes: signed 16-bit PCM samples appended in
// order, with a header that gives the data on disk at every flush and at
// close, so a recording cut off at any moment is a valid WAV up to its last
// flush (and meeting_audio/wav_header.h recovers the samples written after it).
//
//   auto wav = meeting_audio::WavWriter::create(folder / "audio.wav");   // 16 kHz mono
//   if (!wav) return wav.error();
//   wav->append(block);                 // buffered
//   if (++ticks % 50 == 0) wav->flush(); // bytes to the file, then the header's sizes
//   wav->close();                       // a last flush, the file synced and closed
//
// create() replaces a file of that name and writes the header of an empty
// recording at once. append() keeps up to 64 KiB before it writes. flush()
// writes what is kept and then rewrites the RIFF and data sizes in place, in
// that order: a kill between the two leaves a header that gives less than is
// there, which the header check repairs, never one that gives more. A failed
// write is answered with the system's text and the writer refuses further
// appends; what reached the file stays. Past the 4 GiB the header can give,
// appends fail with "the WAV is too long for its header".
//
// One thread at a time; movable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace meeting_audio {

class WavWriter {
 public:
  struct Format {
    uint32_t sample_rate = 16000;
    uint16_t channels = 1;
  };
  static constexpr uint64_t HEADER_BYTES = 44;

  static common::Result<WavWriter> create(const std::filesystem::path& path, Format format);
  static common::Result<WavWriter> create(const std::filesystem::path& path) { return create(path, Format{}); }

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // Closes the file; a flush left to do is done, its failure ignored.
  ~WavWriter();

  // Interleaved samples, whole frames.
  common::Status append(std::span<const int16_t> samples);
  common::Status flush();
  common::Status close();

  Format format() const { return format_; }
  const std::filesystem::path& path() const { return path_; }
  // Samples appended so far (in the file or still kept), per channel.
  uint64_t frames() const { return data_bytes_ / (2u * format_.channels); }

 private:
  WavWriter(int fd, std::filesystem::path path, Format format);
  common::Status write_kept();
  common::Status write_header();

  int fd_ = -1;
  std::filesystem::path path_;
  Format format_;
  std::vector<char> kept_;
  uint64_t data_bytes_ = 0;     // appended
  uint64_t header_bytes_ = 0;   // what the header on disk gives
  std::string failed_;          // the first write failure, kept for later calls
};

}  // namespace meeting_audio
