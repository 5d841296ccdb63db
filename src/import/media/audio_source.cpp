// The decoding of an imported file (import/media_entry.h: Source) with
// FFmpeg's libraries, built into the media module (common/media_module.h);
// the program drives it through import/audio_decoder.cpp, one packet per call,
// so nothing but the packet in hand and the resampler's few samples is held.
#include <cmath>
#include <cstdint>
#include <vector>

#include "import/media/parts.h"
#include "meeting_audio/media/ffmpeg_io.h"

namespace import::media {

namespace ff = meeting_audio::ffmpeg;

struct Source {
  ff::FileStream file;
  ff::Input ctx;
  ff::Codec decoder;
  ff::Frame frame;
  ff::Packet packet;
  ff::Converter convert{16000, 1};
  int track = -1;
  bool draining = false;  // the end of the file was read: the decoder is being emptied
  bool ended = false;
};

namespace {

// Full-scale mapping of the converter's float samples.
void append_s16(std::span<const float> samples, std::vector<int16_t>& out) {
  for (float x : samples) {
    const long v = std::lrintf(x * 32768.0f);
    out.push_back(static_cast<int16_t>(std::clamp<long>(v, -32768, 32767)));
  }
}

// Takes the frames the decoder has ready; a frame with bad data is skipped.
common::Status receive(Source& s, std::vector<int16_t>& out) {
  auto sink = [&](std::span<const float> samples) { append_s16(samples, out); };
  for (;;) {
    const int rc = avcodec_receive_frame(s.decoder.get(), s.frame.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc == AVERROR_INVALIDDATA) continue;
    if (rc < 0) return ff::av_error(rc);
    if (s.frame->sample_rate <= 0 || s.frame->ch_layout.nb_channels <= 0) {
      return common::Error(meeting_audio::codes::NO_SAMPLE_RATE, "a decoded buffer states no rate or channels");
    }
    auto st = s.convert.push(s.frame.get(), sink);
    av_frame_unref(s.frame.get());
    if (!st) return st;
  }
}

}  // namespace

common::Result<Opened> open_source(const std::filesystem::path& path) {
  ff::quiet_library();
  auto source = std::make_unique<Source>();
  if (auto st = source->file.open_read(path); !st) return st.take_error();
  auto ctx = ff::open_container(source->file, path);
  if (!ctx) return ctx.take_error();
  source->ctx = std::move(*ctx);
  auto track = ff::default_audio_track(source->ctx.get());
  if (!track) return track.take_error();
  source->track = *track;
  // Video and every other track are never decoded.
  for (unsigned i = 0; i < source->ctx->nb_streams; ++i) {
    if (static_cast<int>(i) != source->track) source->ctx->streams[i]->discard = AVDISCARD_ALL;
  }
  AVStream* stream = source->ctx->streams[source->track];

  Opened opened;
  const bool estimated = source->ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
  if (!estimated && stream->duration != AV_NOPTS_VALUE && stream->duration >= 0 && stream->time_base.num > 0 &&
      stream->time_base.den > 0) {
    opened.seconds = static_cast<double>(stream->duration) * stream->time_base.num / stream->time_base.den;
  }

  auto decoder = ff::open_decoder(stream, 1);  // an import takes one core; dictation keeps the rest
  if (!decoder) return decoder.take_error();
  source->decoder = std::move(*decoder);
  source->frame.reset(av_frame_alloc());
  source->packet.reset(av_packet_alloc());
  if (!source->frame || !source->packet) return ff::av_error(AVERROR(ENOMEM));
  opened.source = source.release();
  return opened;
}

common::Result<bool> read_source(Source* source, std::vector<int16_t>& out) {
  Source& s = *source;
  if (s.ended) return false;
  auto sink = [&](std::span<const float> samples) { append_s16(samples, out); };
  while (!s.draining) {
    const int rc = av_read_frame(s.ctx.get(), s.packet.get());
    if (rc < 0) {
      // The end of the file, also one cut short in the middle of a packet.
      if (rc != AVERROR_EOF && !(s.ctx->pb != nullptr && avio_feof(s.ctx->pb))) return ff::av_error(rc);
      s.draining = true;
      break;
    }
    if (s.packet->stream_index != s.track) {
      av_packet_unref(s.packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(s.decoder.get(), s.packet.get());
    av_packet_unref(s.packet.get());
    if (sent == AVERROR_INVALIDDATA) continue;  // bad data: the packet is dropped
    if (sent < 0 && sent != AVERROR(EAGAIN)) return ff::av_error(sent);
    if (auto st = receive(s, out); !st) return st.take_error();
    return true;
  }
  if (int rc = avcodec_send_packet(s.decoder.get(), nullptr); rc < 0 && rc != AVERROR_EOF) return ff::av_error(rc);
  if (auto st = receive(s, out); !st) return st.take_error();
  if (auto st = s.convert.push(nullptr, sink); !st) return st.take_error();
  s.ended = true;
  return false;
}

void close_source(Source* source) { delete source; }

}  // namespace import::media
