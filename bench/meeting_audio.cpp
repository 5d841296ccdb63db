// Meeting audio bench: how fast the compression sweep turns an hour of 16 kHz
// mono recording into AAC, how fast an M4A decodes into the level strip, and
// how much memory compressing a four-hour recording takes.
//
//   build/bench/bench_meeting_audio [hours=1]
//
// Runs on one core (the process and its converter are pinned to the first
// CPU it may use). The recordings are written to a temporary folder and
// removed afterwards: about 115 MB an hour, 460 MB for the memory run, which
// runs in a process of its own (this program again, with --peak-rss) so that
// nothing of the timed runs counts towards it.
//
// Figures, with references from the same run:
//   compress_x_realtime      the sweep on a recording (leveling, converter, read-back check)
//   level_x_realtime         the leveling alone (reference)
//   encode_x_realtime        the sweep on an import: no leveling (reference)
//   decode_x_realtime        the level strip of the sweep's M4A
//   decode_wav_x_realtime    the level strip of the WAV (reference)
//   compress_peak_rss_mib    the larger peak of the sweeping process and its converter, four hours
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "one_core.h"
#include "host/app.h"
#include "host/runtime_clock.h"
#include "meeting_audio/aac_converter.h"
#include "meeting_audio/audio_leveling.h"
#include "meeting_audio/compression.h"
#include "meeting_audio/level_strip.h"
#include "platform/sim/desktop_sim.h"

namespace {

namespace fs = std::filesystem;
namespace audio = meeting_audio;
using Clock = std::chrono::steady_clock;

constexpr int RATE = 16000;

using bench::pin_to_one_core;

void put_le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Speech-like bursts (a few tones, half a second on, half off) over a noise
// floor, written a second at a time.
void write_recording(const fs::path& path, double seconds) {
  const uint64_t frames = static_cast<uint64_t>(seconds * RATE);
  const uint32_t data_bytes = static_cast<uint32_t>(frames * 2);
  std::string head = "RIFF";
  put_le(head, 36 + data_bytes, 4);
  head += "WAVEfmt ";
  put_le(head, 16, 4);
  put_le(head, 1, 2);
  put_le(head, 1, 2);
  put_le(head, RATE, 4);
  put_le(head, RATE * 2, 4);
  put_le(head, 2, 2);
  put_le(head, 16, 2);
  head += "data";
  put_le(head, data_bytes, 4);
  std::ofstream out(path, std::ios::binary);
  out << head;
  uint32_t seed = 1;
  std::string chunk;
  for (uint64_t n = 0; n < frames; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 0.004;
    const double t = static_cast<double>(n) / RATE;
    const bool voiced = (n / 8000) % 2 == 0;
    const double loud = 0.02 + 0.015 * std::sin(t * 0.05);
    const double voice = voiced ? loud * (std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 720 * t) +
                                          0.3 * std::sin(2 * M_PI * 1900 * t))
                                : 0.0;
    const auto s = static_cast<int16_t>(std::lround(std::clamp(voice + noise, -1.0, 0.99) * 32767));
    put_le(chunk, static_cast<uint16_t>(s), 2);
    if (chunk.size() >= RATE * 2) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk;
}

const std::string ID = "0b7c4c1e-5f0a-4b7e-9a53-2f8e6d1c9a01";

fs::path make_meeting(const fs::path& owner, const std::string& source, const fs::path& wav) {
  const fs::path folder = owner / ID;
  fs::create_directories(folder);
  std::ofstream(folder / "meeting.json") << nlohmann::json{{"status", "ready"}, {"source", source}}.dump();
  fs::copy_file(wav, folder / "audio.wav", fs::copy_options::overwrite_existing);
  return folder;
}

// An application for the sweep to announce to, and the sweep itself.
struct Sweeper {
  explicit Sweeper(const fs::path& owner) {
    host::Builder builder;
    builder.desktop(platform::sim::make_desktop(host::runtime_clock()));
    host::ShellConfig sc;
    sc.product_name = "Sorvane";
    sc.identifier = "com.tenwick.sorvane";
    auto built = builder.build(sc);
    if (!built) {
      std::fprintf(stderr, "no app: %s\n", built.error().message.c_str());
      std::exit(1);
    }
    app = std::move(built->app);
    audio::CompressionOptions o;
    o.converter = {SORVANE_BINARY, std::string(meeting_audio::aac_converter::CONVERTER_FLAG)};
    o.store.owner_dir = [owner](host::App&, const std::string&) -> common::Result<fs::path> { return owner; };
    o.store.read = [](const fs::path& folder) -> std::optional<audio::MeetingFacts> {
      std::ifstream in(folder / "meeting.json");
      auto j = nlohmann::json::parse(in, nullptr, false);
      if (!j.is_object()) return std::nullopt;
      return audio::MeetingFacts{j.value("status", ""), j.value("source", "")};
    };
    o.store.notify = [](host::App&, const std::string&) {};
    compression = std::make_unique<audio::Compression>(std::move(o));
  }
  // Seconds the sweep took; exits when it did not compress.
  double sweep(const fs::path& folder) {
    const auto t0 = Clock::now();
    compression->sweep(*app, "bench");
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!fs::exists(folder / "audio.m4a") || fs::exists(folder / "audio.wav")) {
      std::fprintf(stderr, "the sweep did not compress %s\n", folder.c_str());
      std::exit(1);
    }
    return s;
  }
  std::unique_ptr<host::App> app;
  std::unique_ptr<audio::Compression> compression;
};

double timed_waveform(const fs::path& path) {
  const auto t0 = Clock::now();
  auto levels = audio::waveform(path);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!levels) {
    std::fprintf(stderr, "no levels for %s\n", path.c_str());
    std::exit(1);
  }
  return s;
}

// The memory run: a four-hour recording swept in this process alone.
int peak_rss(const fs::path& dir) {
  pin_to_one_core();
  const fs::path wav = dir / "four-hours.wav";
  write_recording(wav, 4 * 3600);
  const fs::path owner = dir / "rss-owner";
  const fs::path folder = owner / ID;
  fs::create_directories(folder);
  std::ofstream(folder / "meeting.json") << R"({"status":"ready","source":"recording"})";
  fs::rename(wav, folder / "audio.wav");
  Sweeper sweeper(owner);
  sweeper.sweep(folder);
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("%ld %ld\n", self.ru_maxrss, children.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peak-rss") return peak_rss(argv[2]);
  const double hours = argc > 1 ? std::atof(argv[1]) : 1.0;
  const double seconds = hours * 3600;
  pin_to_one_core();

  char pattern[] = "/tmp/sorvane-bench-meeting-audio-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path wav = dir / "recording.wav";
  write_recording(wav, seconds);

  Sweeper sweeper(dir / "owner");
  const fs::path levelled = dir / "levelled.wav";
  auto t0 = Clock::now();
  if (!meeting_audio::leveling::level_wav(wav, levelled)) return 1;
  const double level_s = std::chrono::duration<double>(Clock::now() - t0).count();
  fs::remove(levelled);

  const double decode_wav_s = timed_waveform(wav);
  const double encode_s = sweeper.sweep(make_meeting(dir / "owner", "import", wav));
  fs::remove_all(dir / "owner");
  const fs::path folder = make_meeting(dir / "owner", "recording", wav);
  const double compress_s = sweeper.sweep(folder);
  const double decode_s = timed_waveform(folder / "audio.m4a");
  fs::remove_all(dir / "owner");
  fs::remove(wav);

  // The memory run, in a process of its own.
  std::string out;
  {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string self = "/proc/self/exe", flag = "--peak-rss", where = dir.string();
    char* child_argv[] = {self.data(), flag.data(), where.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, child_argv, environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  long self_kib = 0, converter_kib = 0;
  std::sscanf(out.c_str(), "%ld %ld", &self_kib, &converter_kib);
  fs::remove_all(dir);

  std::printf("%.2f hours of 16 kHz mono on one core; memory run: sweep %.1f MiB, converter %.1f MiB\n", hours,
              self_kib / 1024.0, converter_kib / 1024.0);
  std::printf("figure level_x_realtime %.0f x\n", seconds / level_s);
  std::printf("figure encode_x_realtime %.0f x\n", seconds / encode_s);
  std::printf("figure compress_x_realtime %.0f x\n", seconds / compress_s);
  std::printf("figure decode_wav_x_realtime %.0f x\n", seconds / decode_wav_s);
  std::printf("figure decode_x_realtime %.0f x\n", seconds / decode_s);
  std::printf("figure compress_peak_rss_mib %.1f MiB\n", std::max(self_kib, converter_kib) / 1024.0);
  return 0;
}
