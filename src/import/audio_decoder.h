// An imported audio or video file as the program's one audio form, 16 kHz
// mono signed 16-bit samples, handed out in segments of at most 60 s that end,
// where possible, at a quiet moment; and the small rules around it: the
// accepted extensions, the length limit, the file's creation time and the
// meeting's "audio.wav".
//
//   auto decoder = import::AudioDecoder::open(path);   // blocking: probes the file
//   if (!decoder) return refuse(decoder.error().message);  // CANT_READ_FILE, TOO_LARGE_TEXT, the too-long text
//   while (auto segment = decoder->next_segment(stop)) {   // blocking: call on the blocking pool
//     if (!*segment) break;                               // the end (or `stop` was set)
//     wav.append((*segment)->samples);
//   }
//
// Accepted: m4a, mp3, wav, aac, flac and the audio track of mp4, mov and m4v
// (the extension is checked, the content decides the format); at most 4 GiB
// and 60 minutes (stated by the container at open, or counted while
// decoding when it states none). FFmpeg's libraries decode in the media
// module (import/media_entry.h); their resampler makes the rate and the mix,
// and a change of format mid-stream continues the same timeline.
//
// Segments: once 20 s are ready, a segment is cut as soon as the newest
// 0.5 s are quiet (their magnitudes sum below 1,600,000, a mean below 200),
// checked after each decoded packet; audio that is never quiet is cut every
// 60 s; the last segment holds the rest, however short. Memory stays bounded
// whatever the length: at most 60 s of ready samples plus one packet.
//
// One thread at a time; movable (a job moves it into each blocking step).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace import {

namespace media {
struct Source;
}

inline constexpr uint32_t OUTPUT_RATE = 16000;
inline constexpr size_t LONGEST_SEGMENT = 960'000;        // 60 s
inline constexpr size_t SHORTEST_QUIET_CUT = 320'000;     // 20 s
inline constexpr size_t QUIET_WINDOW = 8'000;             // 0.5 s
inline constexpr uint64_t QUIET_SUM = 1'600'000;          // a mean magnitude of 200
inline constexpr double LONGEST_IMPORT_SECONDS = 3600.0;
inline constexpr uint64_t LARGEST_FILE_BYTES = 4'294'967'296;

inline constexpr std::string_view TOO_LARGE_TEXT = "That file is larger than 4 GB.";

inline constexpr std::string_view AUDIO_EXTENSIONS[] = {"m4a", "mp3", "wav", "aac", "flac"};
inline constexpr std::string_view VIDEO_EXTENSIONS[] = {"mp4", "mov", "m4v"};

// The file name's extension (after the last dot of the last component) is
// one of `list`, ignoring ASCII case; false without one or when it is not
// UTF-8.
bool has_extension(const std::filesystem::path& path, std::span<const std::string_view> list);

// Nothing for at most 3,600.0 s; else "That recording is {minutes} minutes.
// Import works with recordings up to 60 minutes." with the minutes rounded up.
std::optional<std::string> validate_duration(double seconds);

// A piece of the recording: its samples (1 to 960,000) and the index of its
// first sample counted from the start at 16 kHz.
struct AudioSegment {
  std::vector<int16_t> samples;
  uint64_t start = 0;
};

class AudioDecoder {
 public:
  // Refuses, at the first check that fails: the file can't be opened or its
  // metadata read (CANT_READ_FILE); larger than 4 GiB (TOO_LARGE_TEXT); an
  // extension of neither list, not a regular file, no known format, no audio
  // track, no decoder (CANT_READ_FILE); a stated length above the limit.
  static common::Result<AudioDecoder> open(const std::filesystem::path& path);

  AudioDecoder(AudioDecoder&& other) noexcept;
  AudioDecoder& operator=(AudioDecoder&& other) noexcept;
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;
  ~AudioDecoder();

  // The container's length in whole seconds, rounded up; nothing when it
  // states none.
  std::optional<uint64_t> duration() const { return duration_; }

  // The next segment; nothing at the end of the audio or once `stop` is set
  // (looked at before each packet); CANT_READ_FILE for a read or decode
  // failure, the too-long text once more than 60 minutes were decoded.
  // After an error the decoder is not used again.
  common::Result<std::optional<AudioSegment>> next_segment(const std::atomic<bool>& stop);

 private:
  AudioDecoder() = default;
  AudioSegment cut(size_t count);
  void close();

  media::Source* source_ = nullptr;
  std::optional<uint64_t> duration_;
  std::vector<int16_t> ready_;
  uint64_t handed_out_ = 0;
  uint64_t decoded_ = 0;  // 16 kHz samples decoded so far
  bool end_ = false;
};

// The file's creation time in ms since 1970 where the file system keeps it
// (the path followed through links), else its modification time; nothing
// when neither can be read. A time before 1970 is 0.
std::optional<uint64_t> file_created_ms(const std::filesystem::path& path);

}  // namespace import
