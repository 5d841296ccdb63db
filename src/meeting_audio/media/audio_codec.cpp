// FFmpeg behind audio_codec.h, built into the media module (common/media_module.h);
// the program calls it through meeting_audio/media_entry.cpp.
#include "meeting_audio/audio_codec.h"
#include "meeting_audio/codes.h"
#include "meeting_audio/media/ffmpeg_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace meeting_audio::audio_codec {

using namespace ffmpeg;

// Packets of the chosen track go to the decoder one at a time, and drain() empties it after each,
// passing frames through the converter to on_samples. At the end the decoder and then the
// converter are flushed.
common::Status decode(const std::filesystem::path& path, const DecodeHandlers& handlers,
                      const DecodeOptions& options) {
  quiet_library();
  FileStream file;
  if (auto st = file.open_read(path); !st) return st;
  auto ctx = open_container(file, path);
  if (!ctx) return ctx.take_error();
  auto track = default_audio_track(ctx->get());
  if (!track) return track.take_error();
  AVStream* stream = (*ctx)->streams[*track];
  const AVCodecParameters* par = stream->codecpar;

  StreamInfo info;
  info.source_rate = par->sample_rate;
  info.source_channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 0;
  // An option of 0 keeps the track's own figure, so channels stays 0 when the track states none.
  info.sample_rate = options.sample_rate > 0 ? options.sample_rate : info.source_rate;
  info.channels = options.channels > 0 ? options.channels : info.source_channels;
  info.codec = avcodec_get_name(par->codec_id);
  // Runs before the decoder is opened, so a caller can see on_start and still get an error without
  // any samples.
  if (handlers.on_start) handlers.on_start(info);

  auto opened = open_decoder(stream);
  if (!opened) return opened.take_error();
  Codec dec = std::move(*opened);

  Frame frame(av_frame_alloc());
  Packet packet(av_packet_alloc());
  if (!frame || !packet) return av_error(AVERROR(ENOMEM));
  Converter convert(options.sample_rate, options.channels);
  auto sink = [&](std::span<const float> samples) {
    if (handlers.on_samples) handlers.on_samples(samples);
  };

  // Ends normally when the decoder wants more input or is fully flushed. A frame reported as
  // invalid data is skipped, so damage in one place doesn't end the decoding.
  auto drain = [&]() -> common::Status {
    for (;;) {
      const int rc = avcodec_receive_frame(dec.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc == AVERROR_INVALIDDATA) continue;
      if (rc < 0) return av_error(rc);
      auto st = convert.push(frame.get(), sink);
      av_frame_unref(frame.get());
      if (!st) return st;
    }
  };

  for (;;) {
    // Polled once per packet, which bounds how long a stop waits.
    if (handlers.stop && handlers.stop()) return common::Error(codes::STOPPED, "stopped");
    const int rc = av_read_frame(ctx->get(), packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return av_error(rc);
    if (packet->stream_index != *track) {
      av_packet_unref(packet.get());
      continue;
    }
    // The decoder keeps its own reference to the data, so the packet can be released at once. An
    // invalid packet is tolerated like an invalid frame.
    const int sent = avcodec_send_packet(dec.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) return av_error(sent);
    if (auto st = drain(); !st) return st;
  }
  // A null packet tells the decoder that input has ended, which releases the frames it still holds
  // back.
  if (int rc = avcodec_send_packet(dec.get(), nullptr); rc < 0 && rc != AVERROR_EOF) return av_error(rc);
  if (auto st = drain(); !st) return st;
  // The null frame ends the converter's input, so it must follow the last drain.
  return convert.push(nullptr, sink);
}

namespace {

// The rates AAC has, highest first.
constexpr int AAC_RATES[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// Picks the lowest listed rate that isn't below the given one; this relies on the list descending,
// as the last match wins. 44,100 stays, 20,000 becomes 22,050, and 192,000 matches nothing and
// keeps 96,000.
int aac_rate_for(int rate) {
  int chosen = AAC_RATES[0];
  for (int r : AAC_RATES) {
    if (r >= rate) chosen = r;
  }
  return chosen;
}

// Encodes interleaved floats to AAC in an MP4-family file. Call open(), then add() any number of
// times, then finish() once. The FIFO recuts chunks of any size into the encoder's fixed frame
// size.
class AacWriter {
 public:
  common::Status open(const std::filesystem::path& output, int rate, const AacOptions& options) {
    // Looked up before the output is opened, so a missing encoder creates no file.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) return av_error(AVERROR_ENCODER_NOT_FOUND);
    if (auto st = file_.open_write(output); !st) return st;
    AVFormatContext* raw = nullptr;
    // FFmpeg's "ipod" muxer writes the M4A flavour of MP4. It is named outright, so the output's
    // extension plays no part.
    if (int rc = avformat_alloc_output_context2(&raw, nullptr, "ipod", nullptr); rc < 0) return av_error(rc);
    mux_.reset(raw);
    mux_->pb = file_.io();
    mux_->flags |= AVFMT_FLAG_CUSTOM_IO;
    mux_->io_open = &refuse_nested_open;

    enc_.reset(avcodec_alloc_context3(codec));
    if (!enc_) return av_error(AVERROR(ENOMEM));
    enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc_->sample_rate = rate;
    av_channel_layout_default(&enc_->ch_layout, options.channels);
    enc_->bit_rate = options.bit_rate;
    // One tick per sample, so timestamps are plain sample counts.
    enc_->time_base = AVRational{1, rate};
    // MP4 keeps the codec's setup data in its header, not in the packets. The flag only works when
    // set before avcodec_open2.
    if (mux_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int rc = avcodec_open2(enc_.get(), codec, nullptr); rc < 0) return av_error(rc);

    stream_ = avformat_new_stream(mux_.get(), nullptr);
    if (stream_ == nullptr) return av_error(AVERROR(ENOMEM));
    stream_->time_base = enc_->time_base;
    // Copied after the encoder is opened, because the setup data exists only from then on.
    if (int rc = avcodec_parameters_from_context(stream_->codecpar, enc_.get()); rc < 0) return av_error(rc);
    if (int rc = avformat_write_header(mux_.get(), nullptr); rc < 0) return av_error(rc);

    channels_ = options.channels;
    frame_size_ = enc_->frame_size > 0 ? enc_->frame_size : 1024;
    // Two frames is only the starting room; av_audio_fifo_write grows the FIFO when needed.
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels_, frame_size_ * 2);
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (fifo_ == nullptr || !frame_ || !packet_) return av_error(AVERROR(ENOMEM));
    return {};
  }

  ~AacWriter() {
    if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
  }

  // Interleaved samples of `channels_` channels.
  common::Status add(std::span<const float> interleaved) {
    const size_t frames = interleaved.size() / static_cast<size_t>(channels_);
    planes_.resize(static_cast<size_t>(channels_));
    // Eight pointers are enough, as encode_into() admits only 1 or 2 channels.
    std::array<void*, 8> data{};
    for (int c = 0; c < channels_; ++c) {
      planes_[c].resize(frames);
      // Splits the channels for the planar format: with two channels, 1 2 3 4 becomes the planes 1
      // 3 and 2 4.
      for (size_t i = 0; i < frames; ++i) planes_[c][i] = interleaved[i * channels_ + c];
      data[c] = planes_[c].data();
    }
    if (int rc = av_audio_fifo_write(fifo_, data.data(), static_cast<int>(frames)); rc < 0) return av_error(rc);
    // With frames of 1,024 and 2,500 samples waiting, two frames go out and 452 stay for the next
    // call or finish().
    while (av_audio_fifo_size(fifo_) >= frame_size_) {
      if (auto st = send(frame_size_); !st) return st;
    }
    return {};
  }

  // The order matters: the short last frame, which the encoder accepts only at the end, then the
  // null frame that flushes it, then the trailer, then the file itself.
  common::Status finish() {
    if (int left = av_audio_fifo_size(fifo_); left > 0) {
      if (auto st = send(left); !st) return st;
    }
    if (int rc = avcodec_send_frame(enc_.get(), nullptr); rc < 0) return av_error(rc);
    if (auto st = drain(); !st) return st;
    if (int rc = av_write_trailer(mux_.get()); rc < 0) return av_error(rc);
    return file_.finish();
  }

 private:
  struct MuxFree {
    void operator()(AVFormatContext* ctx) const { avformat_free_context(ctx); }
  };

  common::Status send(int count) {
    // Each turn takes a fresh buffer, since the encoder may still hold a reference to the previous
    // one.
    av_frame_unref(frame_.get());
    frame_->nb_samples = count;
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = enc_->sample_rate;
    if (int rc = av_channel_layout_copy(&frame_->ch_layout, &enc_->ch_layout); rc < 0) return av_error(rc);
    if (int rc = av_frame_get_buffer(frame_.get(), 0); rc < 0) return av_error(rc);
    if (int rc = av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), count); rc < 0) {
      return av_error(rc);
    }
    // Counts the samples sent per channel: 0, 1,024, 2,048 and so on.
    frame_->pts = next_pts_;
    next_pts_ += count;
    if (int rc = avcodec_send_frame(enc_.get(), frame_.get()); rc < 0) return av_error(rc);
    return drain();
  }

  common::Status drain() {
    for (;;) {
      const int rc = avcodec_receive_packet(enc_.get(), packet_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return av_error(rc);
      // avformat_write_header may have replaced the time base asked for in open(), so timestamps
      // are converted to the one the stream really has.
      av_packet_rescale_ts(packet_.get(), enc_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      if (int w = av_write_frame(mux_.get(), packet_.get()); w < 0) return av_error(w);
    }
  }

  // Declared before mux_ so that it is destroyed after it: the muxer's pb belongs to this file.
  FileStream file_;
  std::unique_ptr<AVFormatContext, MuxFree> mux_;
  Codec enc_;
  AVStream* stream_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  Frame frame_;
  Packet packet_;
  int channels_ = 1;
  int frame_size_ = 1024;
  int64_t next_pts_ = 0;
  std::vector<std::vector<float>> planes_;
};

}  // namespace

namespace {

// Reads the input twice: a probe for the track's rate, then the decoding, whose samples feed the
// writer. The writer is made at the first samples, once on_start has given the rate.
common::Status encode_into(const std::filesystem::path& input, const std::filesystem::path& output,
                           const AacOptions& options) {
  if (options.channels < 1 || options.channels > 2) {
    return common::Error(codes::INVALID_OPTIONS, "AAC is written with 1 or 2 channels");
  }
  if (options.bit_rate <= 0) return common::Error(codes::INVALID_OPTIONS, "the bit rate must be positive");
  std::unique_ptr<AacWriter> writer;
  common::Status written;  // the writer's first failure
  DecodeHandlers handlers;
  int rate = 0;
  handlers.on_start = [&](const StreamInfo& info) { rate = info.sample_rate; };
  handlers.on_samples = [&](std::span<const float> samples) {
    // on_samples can't end the decoding, so after a writer failure the remaining samples are
    // ignored and the error is returned at the end.
    if (!written) return;
    if (!writer) {
      writer = std::make_unique<AacWriter>();
      if (auto st = writer->open(output, rate, options); !st) {
        written = st;
        return;
      }
    }
    if (auto st = writer->add(samples); !st) written = st;
  };
  // The rate is chosen from the track before decoding starts.
  DecodeOptions want{.channels = options.channels};
  {
    // The probe has its own scope, so its file and container are closed before decode() opens the
    // input again.
    FileStream probe_file;
    if (auto st = probe_file.open_read(input); !st) return st;
    auto ctx = open_container(probe_file, input);
    if (!ctx) return ctx.take_error();
    auto track = default_audio_track(ctx->get());
    if (!track) return track.take_error();
    want.sample_rate = aac_rate_for((*ctx)->streams[*track]->codecpar->sample_rate);
  }
  common::Status st = decode(input, handlers, want);
  // A decoding error takes precedence; the writer's failure is returned only when decoding itself
  // succeeded.
  if (st && written) {
    if (!writer) {
      // No samples at all: an empty but valid file.
      writer = std::make_unique<AacWriter>();
      st = writer->open(output, rate, options);
    }
    if (st) st = writer->finish();
  } else if (st) {
    st = written;
  }
  return st;
}

}  // namespace

common::Status encode_aac(const std::filesystem::path& input, const std::filesystem::path& output,
                          const AacOptions& options) {
  quiet_library();
  auto st = encode_into(input, output, options);
  // Covers failures at each stage, so no half-written output stays behind.
  if (!st) {
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
  }
  return st;
}

common::Result<double> container_seconds(const std::filesystem::path& path) {
  quiet_library();
  FileStream file;
  if (auto st = file.open_read(path); !st) return st.take_error();
  auto ctx = open_container(file, path);
  if (!ctx) return ctx.take_error();
  auto track = default_audio_track(ctx->get());
  if (!track) return track.take_error();
  const AVStream* stream = (*ctx)->streams[*track];
  if (stream->time_base.num <= 0 || stream->time_base.den <= 0) {
    return common::Error(codes::NO_TIME_BASE, "the track states no time base");
  }
  // FFmpeg marks an unknown duration with AV_NOPTS_VALUE, which must not enter the arithmetic
  // below.
  if (stream->duration == AV_NOPTS_VALUE || stream->duration < 0) {
    return common::Error(codes::NO_FRAME_COUNT, "the track states no frame count");
  }
  // Whole seconds and remainder are split in integers. A duration of 1,000,000 at 1/16,000 gives
  // 62 whole seconds and a rest of 8,000, so 62.5 s.
  const int64_t whole = stream->duration * stream->time_base.num / stream->time_base.den;
  const int64_t rest = stream->duration * stream->time_base.num - whole * stream->time_base.den;
  return static_cast<double>(whole) + static_cast<double>(rest) / stream->time_base.den;
}

}  // namespace meeting_audio::audio_codec
