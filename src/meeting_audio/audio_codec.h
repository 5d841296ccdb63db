// Audio files in and out, through FFmpeg's libraries: a streaming decoder for
// any audio the libraries read (meeting recordings, imports), the AAC encoder
// that makes a meeting's "audio.m4a", and the container's own idea of a
// file's length.
//
//   audio_codec::DecodeHandlers h;
//   h.on_start = [&](const audio_codec::StreamInfo& s) { window = s.sample_rate / 10; };
//   h.on_samples = [&](std::span<const float> interleaved) { ... };
//   if (auto st = audio_codec::decode(path, h); !st) log(st.error().message);
//
//   audio_codec::encode_aac("audio.wav", "audio.part.m4a", {.bit_rate = 32000, .channels = 1});
//
// Files are opened by this module and handed to the libraries as byte streams,
// so a path is only ever a path (never a protocol or a URL), and a container
// that names other files or addresses (playlists, concatenation lists) cannot
// make the libraries open them.
//
// Memory: samples are streamed. Decoding keeps one converted buffer (re-made
// when a decoded frame needs more room); encoding keeps less than one encoder
// frame of samples plus the container's index (a few bytes per 1,024 samples).
//
// Blocking and thread-safe in the sense that calls share nothing: call from
// any thread, as many at once as wanted. Failures carry the libraries' own
// error text (or the operating system's, for opening a file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "common/result.h"

namespace meeting_audio::audio_codec {

// The decoded stream as the decoder announces it, before the first sample.
struct StreamInfo {
  int sample_rate = 0;    // of the samples handed on (after any conversion)
  int channels = 0;       // of the samples handed on; 0 when the stream does not state its
                          // channels and no conversion asked for a count
  int source_rate = 0;    // the track's own rate
  int source_channels = 0;  // the track's own channel count; 0 when it does not state one
  std::string codec;        // the track's codec by its short name ("aac", "pcm_s16le")
};

struct DecodeHandlers {
  // Once, after the track and its rate are known and before any sample.
  std::function<void(const StreamInfo&)> on_start;
  // Interleaved 32-bit float samples in -1..1, in stream order, a whole
  // number of frames per call (channels interleaved when there are several).
  std::function<void(std::span<const float> interleaved)> on_samples;
  // Asked before each packet; true ends decoding with the error "stopped".
  std::function<bool()> stop;
};

struct DecodeOptions {
  int sample_rate = 0;  // resample to this rate; 0: the track's own
  int channels = 0;     // mix to this many channels (1 or 2); 0: the track's own
};

// Decodes the default audio track of the file at `path`:
//   - the file cannot be opened: the operating system's error text;
//   - the container cannot be read: the library's error text;
//   - no audio track: "no audio track"; a track without a rate: "no sample rate";
//   - no decoder for the codec, or it cannot be opened: the library's error text.
// Packets of other tracks are dropped; a packet whose data the decoder finds
// bad is skipped; reaching the end of the file (also unexpectedly) ends
// decoding successfully; any other read or decode failure ends it with the
// library's error text (after the samples decoded so far were handed on).
common::Status decode(const std::filesystem::path& path, const DecodeHandlers& handlers,
                      const DecodeOptions& options = {});

struct AacOptions {
  int64_t bit_rate = 32000;  // bits per second
  int channels = 1;          // 1 or 2
};

// Encodes the default audio track of `input` (any format decode() reads) as
// AAC in an MPEG-4 audio file ("m4a") at `output`, created or replaced. The
// sample rate stays when AAC has it, else the next higher rate AAC has (at
// most 96,000 Hz). A failure leaves no file at `output`; its message is the
// failing step's text.
common::Status encode_aac(const std::filesystem::path& input, const std::filesystem::path& output,
                          const AacOptions& options);

// A container's stated length of its default audio track: the track's frame
// count converted through its time base. Fails when the file cannot be opened
// or probed, or the track has no time base or no frame count.
common::Result<double> container_seconds(const std::filesystem::path& path);

}  // namespace meeting_audio::audio_codec
