// The pieces of FFmpeg's libraries that the media module's decoders share:
// a file of ours as the libraries' byte stream (so a path is never a protocol
// or a URL, and a container naming other files cannot make the libraries
// open them), the opened container and its default audio track, owners of
// the libraries' objects, and the converter that turns decoded frames into
// interleaved float at a wanted rate and channel count, re-made whenever the
// decoder's output format changes.
//
// Inside the media module only (common/media_module.h).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "meeting_audio/codes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace meeting_audio::ffmpeg {

constexpr int IO_BUFFER_BYTES = 64 * 1024;

inline std::string av_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
  av_strerror(code, buf.data(), buf.size());
  return buf.data();
}

inline common::Error av_error(int code) { return common::Error(codes::AUDIO_LIBRARY, av_text(code)); }
inline common::Error os_error(int err) { return common::Error(codes::AUDIO_FILE, std::strerror(err)); }

// The libraries write warnings about damaged input to standard error; the
// callers report what matters in their own words.
inline void quiet_library() { av_log_set_level(AV_LOG_QUIET); }

// One open file as the libraries' byte stream. The descriptor is ours, so the
// libraries never interpret the path.
class FileStream {
 public:
  ~FileStream() {
    if (io_ != nullptr) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  common::Status open_read(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return os_error(errno);
    return wrap(false);
  }

  common::Status open_write(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return os_error(errno);
    return wrap(true);
  }

  AVIOContext* io() const { return io_; }

  // Flushes the libraries' buffer and closes the file; the error of either.
  common::Status finish() {
    avio_flush(io_);
    if (io_->error < 0) return av_error(io_->error);
    if (write_errno_ != 0) return os_error(write_errno_);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return os_error(errno);
    return {};
  }

 private:
  common::Status wrap(bool writable) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER_BYTES));
    if (buffer == nullptr) return av_error(AVERROR(ENOMEM));
    io_ = avio_alloc_context(buffer, IO_BUFFER_BYTES, writable ? 1 : 0, this, writable ? nullptr : &read,
                             writable ? &write : nullptr, &seek);
    if (io_ == nullptr) {
      av_free(buffer);
      return av_error(AVERROR(ENOMEM));
    }
    return {};
  }

  static int read(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<FileStream*>(opaque);
    for (;;) {
      const ssize_t n = ::read(self->fd_, buf, static_cast<size_t>(size));
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }

  static int write(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<FileStream*>(opaque);
    int done = 0;
    while (done < size) {
      const ssize_t n = ::write(self->fd_, buf + done, static_cast<size_t>(size - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        self->write_errno_ = errno;
        return AVERROR(errno);
      }
      done += static_cast<int>(n);
    }
    return size;
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<FileStream*>(opaque);
    if (whence & AVSEEK_SIZE) {
      struct stat st {};
      if (::fstat(self->fd_, &st) != 0) return AVERROR(errno);
      return st.st_size;
    }
    const off_t at = ::lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }

  int fd_ = -1;
  int write_errno_ = 0;
  AVIOContext* io_ = nullptr;
};

// Containers may name further files or addresses (playlists, concatenation
// lists, image sequences); nothing but the one file given is opened.
inline int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct InputCloser {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct CodecCloser {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Resampler = std::unique_ptr<SwrContext, SwrFree>;

// An opened container on a file of ours. `stream` must outlive `ctx`.
inline common::Result<Input> open_container(FileStream& stream, const std::filesystem::path& path) {
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return av_error(AVERROR(ENOMEM));
  raw->pb = stream.io();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = &refuse_nested_open;
  // The path only hints at the format by its extension.
  const std::string hint = path.filename().string();
  if (int rc = avformat_open_input(&raw, hint.c_str(), nullptr, nullptr); rc < 0) return av_error(rc);
  Input ctx(raw);
  if (int rc = avformat_find_stream_info(ctx.get(), nullptr); rc < 0) return av_error(rc);
  return ctx;
}

inline common::Result<int> default_audio_track(AVFormatContext* ctx) {
  const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return common::Error(codes::NO_AUDIO_TRACK, "no audio track");
  if (ctx->streams[index]->codecpar->sample_rate <= 0) return common::Error(codes::NO_SAMPLE_RATE, "no sample rate");
  return index;
}

// The opened decoder of `stream`; `threads` 0 leaves the library's own count.
inline common::Result<Codec> open_decoder(const AVStream* stream, int threads = 0) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return av_error(AVERROR_DECODER_NOT_FOUND);
  Codec dec(avcodec_alloc_context3(codec));
  if (!dec) return av_error(AVERROR(ENOMEM));
  if (int rc = avcodec_parameters_to_context(dec.get(), stream->codecpar); rc < 0) return av_error(rc);
  dec->pkt_timebase = stream->time_base;
  if (threads > 0) dec->thread_count = threads;
  if (int rc = avcodec_open2(dec.get(), codec, nullptr); rc < 0) return av_error(rc);
  return dec;
}

// Converts decoded frames to interleaved float at the wanted rate and layout,
// re-made whenever the decoder's output format changes.
class Converter {
 public:
  Converter(int out_rate, int out_channels) : out_rate_(out_rate), out_channels_(out_channels) {}

  // Hands the frame's samples on; `frame` null drains what the resampler holds.
  common::Status push(const AVFrame* frame, const std::function<void(std::span<const float>)>& sink) {
    if (frame != nullptr) {
      if (!swr_ || frame->format != in_format_ || frame->sample_rate != in_rate_ ||
          av_channel_layout_compare(&frame->ch_layout, &in_layout_) != 0) {
        if (swr_) {
          if (auto st = push(nullptr, sink); !st) return st;
        }
        if (auto st = rebuild(frame); !st) return st;
      }
    } else if (!swr_) {
      return {};
    }
    const int in_count = frame != nullptr ? frame->nb_samples : 0;
    const int room = swr_get_out_samples(swr_.get(), in_count);
    if (room <= 0) return {};
    const size_t wanted = static_cast<size_t>(room) * static_cast<size_t>(channels_);
    if (buffer_.size() < wanted) buffer_.assign(wanted, 0.0f);
    auto* out = reinterpret_cast<uint8_t*>(buffer_.data());
    const int made = swr_convert(swr_.get(), &out, room,
                                 frame != nullptr ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                 in_count);
    if (made < 0) return av_error(made);
    const size_t n = static_cast<size_t>(made) * static_cast<size_t>(channels_);
    for (size_t i = 0; i < n; ++i) buffer_[i] = std::clamp(buffer_[i], -1.0f, 1.0f);
    if (n > 0) sink(std::span<const float>(buffer_.data(), n));
    return {};
  }

  ~Converter() { av_channel_layout_uninit(&in_layout_); }

 private:
  common::Status rebuild(const AVFrame* frame) {
    av_channel_layout_uninit(&in_layout_);
    if (int rc = av_channel_layout_copy(&in_layout_, &frame->ch_layout); rc < 0) return av_error(rc);
    if (in_layout_.order == AV_CHANNEL_ORDER_UNSPEC || in_layout_.nb_channels <= 0) {
      const int n = std::max(in_layout_.nb_channels, 1);
      av_channel_layout_uninit(&in_layout_);
      av_channel_layout_default(&in_layout_, n);
    }
    in_format_ = frame->format;
    in_rate_ = frame->sample_rate;
    AVChannelLayout out_layout{};
    if (out_channels_ > 0) {
      av_channel_layout_default(&out_layout, out_channels_);
    } else {
      av_channel_layout_copy(&out_layout, &in_layout_);
    }
    channels_ = out_layout.nb_channels;
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLT, out_rate_ > 0 ? out_rate_ : in_rate_,
                                 &in_layout_, static_cast<AVSampleFormat>(in_format_), in_rate_, 0, nullptr);
    av_channel_layout_uninit(&out_layout);
    if (rc < 0) return av_error(rc);
    swr_.reset(raw);
    if (rc = swr_init(swr_.get()); rc < 0) return av_error(rc);
    return {};
  }

  const int out_rate_;
  const int out_channels_;
  Resampler swr_;
  int in_format_ = -1;
  int in_rate_ = 0;
  AVChannelLayout in_layout_{};
  int channels_ = 1;
  std::vector<float> buffer_;
};


}  // namespace meeting_audio::ffmpeg
