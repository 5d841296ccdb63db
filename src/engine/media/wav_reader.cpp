// Reading WAVs with libsndfile (engine/audio.h's read_wav and read_wav_file),
// built into the media module (common/media_module.h); the program calls them
// through engine/media_entry.cpp.
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/codes.h"
#include "engine/media_entry.h"

namespace engine {
namespace {

// libsndfile's virtual I/O over a string in memory.
struct MemoryFile {
  // A view, not a copy: the caller's buffer must stay alive until the handle is closed.
  std::string_view bytes;
  sf_count_t at = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

// Any whence other than SEEK_CUR or SEEK_END counts from the start. With 44 bytes, SEEK_END and -4
// lands on 40; a target of 45 returns -1 and leaves the position alone. Landing exactly on 44 is
// allowed, so `at` stays within 0 to size.
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = f->at;
  if (whence == SEEK_END) base = static_cast<sf_count_t>(f->bytes.size());
  const sf_count_t next = base + offset;
  if (next < 0 || next > static_cast<sf_count_t>(f->bytes.size())) return -1;
  f->at = next;
  return f->at;
}

sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const sf_count_t left = static_cast<sf_count_t>(f->bytes.size()) - f->at;
  // A short read marks the end: asked for 100 bytes at 40 of 44, it copies 4, and the next call
  // returns 0.
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, left));
  std::memcpy(ptr, f->bytes.data() + f->at, static_cast<size_t>(n));
  f->at += n;
  return n;
}

sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->at; }

// A null `file` yields libsndfile's error from the last failed open, as there is no handle to ask.
common::Error read_error(SNDFILE* file) {
  return common::Error(codes::WAV_UNREADABLE, std::string(sf_strerror(file)));
}

// Takes over `file` and closes it on both the error and the normal return, so callers must not use
// it afterwards.
common::Result<WavAudio> read_open(SNDFILE* file, const SF_INFO& info) {
  WavAudio audio;
  audio.sample_rate = info.samplerate > 0 ? static_cast<uint32_t>(info.samplerate) : 0;
  audio.channels = info.channels > 0 && info.channels <= 0xFFFF ? static_cast<uint16_t>(info.channels) : 0;
  const int container = info.format & SF_FORMAT_TYPEMASK;
  // Other encodings are no error: the result succeeds with pcm16 false and no samples, so callers
  // have to check the flag.
  audio.pcm16 = (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) &&
                (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && audio.sample_rate != 0 && audio.channels != 0;
  if (audio.pcm16 && info.frames > 0) {
    audio.samples.resize(static_cast<size_t>(info.frames) * audio.channels);
    const sf_count_t got = sf_read_short(file, audio.samples.data(), static_cast<sf_count_t>(audio.samples.size()));
    if (got < 0) {
      // The message is taken first, since closing invalidates the handle.
      auto error = read_error(file);
      sf_close(file);
      return error;
    }
    // Keeps only what was decoded, in case the header promises more frames than the data holds.
    audio.samples.resize(static_cast<size_t>(got));
  }
  sf_close(file);
  return audio;
}

}  // namespace

common::Result<WavAudio> read_wav(std::string_view bytes) {
  // `memory` and `io` live on this stack frame, which suffices because read_open closes the handle
  // before returning.
  MemoryFile memory{bytes};
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
  if (file == nullptr) return read_error(nullptr);
  return read_open(file, info);
}

common::Result<WavAudio> read_wav_file(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return read_error(nullptr);
  return read_open(file, info);
}

}  // namespace engine

namespace {

constexpr engine::media::Entry TABLE{&engine::read_wav, &engine::read_wav_file};

}  // namespace

// The unmangled, exported name must equal media::ENTRY, by which the engine looks it up.
extern "C" __attribute__((visibility("default"))) const engine::media::Entry* sorvane_media_engine() { return &TABLE; }
