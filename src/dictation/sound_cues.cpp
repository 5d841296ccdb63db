/*
 * Turns a cue name into a sound in stages: the name selects a cue, the cue a list of tones, and
 * the tones are mixed into one sample buffer and wrapped in a WAV header. The bytes are computed
 * on every play, because their size decides whether the stored file can be reused. No state is
 * shared between calls except the files on disk. A stage that yields nothing ends the play
 * silently.
 */
#include "dictation/sound_cues.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <vector>

#include "dictation/dictation_state.h"
#include "host/app.h"
#include "host/atomic_file.h"
#include "platform/paths.h"

namespace dictation::sound_cues {
namespace {

constexpr uint32_t RATE = 22050;
constexpr double PI = 3.14159265358979323846;

// A tone that glides from one pitch to another, with a short attack and an
// exponential decay so it never clicks.
struct Tone {
  double from_hz;
  double to_hz;
  double seconds;
  double start_s;     // when it begins within the cue
  double amplitude;   // 0..1
  double decay_per_s; // larger: shorter ring
};

std::vector<Tone> tones_of(Cue cue) {
  switch (cue) {
    case Cue::Start: return {{880, 1320, 0.09, 0.0, 0.45, 18}};
    case Cue::Stop: return {{740, 494, 0.11, 0.0, 0.45, 16}};
    case Cue::Success:
      // The second note enters at 0.07 s while the first rings until 0.12 s, so they overlap for
      // 50 ms. Their amplitudes sum to 0.7, which stays below full scale.
      return {{1046.5, 1046.5, 0.12, 0.0, 0.35, 14}, {1568.0, 1568.0, 0.16, 0.07, 0.35, 12}};
  }
  return {};
}

// Appends the low `bytes` bytes, least significant first, as WAV requires whatever the host's byte
// order: 22050 (0x5622) in four bytes becomes 22 56 00 00.
void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::optional<Cue> cue_named(std::string_view name) {
  if (name == "start") return Cue::Start;
  if (name == "stop") return Cue::Stop;
  if (name == "success") return Cue::Success;
  return std::nullopt;
}

std::string_view file_name(Cue cue) {
  switch (cue) {
    case Cue::Start: return "start.wav";
    case Cue::Stop: return "stop.wav";
    case Cue::Success: return "success.wav";
  }
  return "start.wav";
}

std::string wav_bytes(Cue cue) {
  const auto tones = tones_of(cue);
  double length_s = 0;
  // The length is the latest end, not the sum of the durations: success gives max(0.12, 0.07 +
  // 0.16) = 0.23 s.
  for (const auto& t : tones) length_s = std::max(length_s, t.start_s + t.seconds);
  const auto count = static_cast<size_t>(length_s * RATE);
  std::vector<double> mix(count, 0.0);
  for (const auto& t : tones) {
    const auto first = static_cast<size_t>(t.start_s * RATE);
    const auto n = static_cast<size_t>(t.seconds * RATE);
    double phase = 0;
    for (size_t i = 0; i < n && first + i < count; ++i) {
      const double s = static_cast<double>(i) / RATE;
      const double hz = t.from_hz + (t.to_hz - t.from_hz) * (s / t.seconds);
      // Phase is accumulated because the pitch moves. Using sin(2 * PI * hz * s) would double the
      // glide, taking start to 1760 Hz instead of 1320.
      phase += 2 * PI * hz / RATE;
      const double attack = std::min(1.0, s / 0.004);
      // The decay alone leaves start at about 20% of its level after 0.09 s, so the last 10 ms
      // fade linearly to avoid a click.
      const double release = std::min(1.0, (t.seconds - s) / 0.01);
      mix[first + i] += t.amplitude * attack * release * std::exp(-t.decay_per_s * s) * std::sin(phase);
    }
  }
  const uint32_t data_bytes = static_cast<uint32_t>(count * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // The RIFF size excludes its own eight leading bytes, hence 36 rather than the full 44-byte
  // header.
  put_le(out, 36 + data_bytes, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);        // format chunk size
  put_le(out, 1, 2);         // PCM
  put_le(out, 1, 2);         // mono
  put_le(out, RATE, 4);
  put_le(out, RATE * 2, 4);  // bytes per second
  put_le(out, 2, 2);         // block align
  put_le(out, 16, 2);        // bits per sample
  out += "data";
  put_le(out, data_bytes, 4);
  for (double v : mix) {
    const auto sample = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    put_le(out, static_cast<uint16_t>(sample), 2);
  }
  return out;
}

std::optional<std::filesystem::path> ensure_cue_file(const std::filesystem::path& dir, Cue cue) {
  const auto path = dir / file_name(cue);
  const auto bytes = wav_bytes(cue);
  std::error_code ec;
  // A missing file sets ec and falls through to the write. Only sizes are compared, so a changed
  // duration replaces a stored file while a changed pitch does not.
  if (std::filesystem::file_size(path, ec) == bytes.size() && !ec) return path;
  std::filesystem::create_directories(dir, ec);
  if (!host::write_file_atomically(path, bytes, 0644)) return std::nullopt;
  return path;
}

void play_sfx(::platform::Sounds& sounds, bool enabled, const std::filesystem::path& dir, std::string_view name) {
  if (!enabled) return;
  const auto cue = cue_named(name);
  if (!cue) return;
  if (auto file = ensure_cue_file(dir, *cue)) sounds.play(*file);
}

void play_sfx(host::App& app, std::string_view name) {
  const bool enabled = state(app).session.sound_effects_enabled();
  if (!enabled) return;
  auto data = ::platform::app_data_dir();
  if (!data) return;
  play_sfx(app.desktop().sounds(), enabled, *data / "sounds", name);
}

}  // namespace dictation::sound_cues
