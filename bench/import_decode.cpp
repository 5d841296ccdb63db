// Import decoding bench: how fast an hour of MP3 and of M4A (AAC) decodes
// into the import's 16 kHz mono segments, and how much memory the decoding
// adds, on one core.
//
//   build/bench/bench_import_decode [minutes=60]      (the recordings last a second less)
//
// The recordings are made first with the ffmpeg command-line tool (a tone
// over light noise, 44.1 kHz mono, 64 kbit/s) in a temporary folder, removed
// afterwards. The process is pinned to the first CPU it may use; the ffmpeg
// tool, as the reference, decodes the same files to 16 kHz mono on one
// thread in the same run.
//
// Figures:
//   import_decode_x_realtime       the slower of the two formats (seconds of audio per second)
//   import_decode_mp3_x_realtime   the MP3
//   import_decode_m4a_x_realtime   the M4A
//   ffmpeg_decode_mp3_x_realtime   the ffmpeg tool on the MP3 (reference)
//   ffmpeg_decode_m4a_x_realtime   the ffmpeg tool on the M4A (reference)
//   import_rss_growth_mib          the peak resident memory while opening and decoding, above what it
//                                  was before (the media module already loaded), the larger of the two
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "one_core.h"
#include "import/audio_decoder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::pin_to_one_core;

// Runs a program (inheriting the pinning); whether it exited with 0.
bool run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

// Resets the peak resident size to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Run {
  double x_realtime = 0;
  double rss_growth_mib = 0;
};

Run decode(const fs::path& path, int seconds_wanted) {
  // The media module loads with the first decoder: its libraries are not the decoding's memory.
  (void)import::AudioDecoder::open(path);
  reset_peak();
  const long before = status_kib("VmRSS");
  const auto start = Clock::now();
  auto decoder = import::AudioDecoder::open(path);
  if (!decoder) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), decoder.error().message.c_str());
    std::exit(1);
  }
  std::atomic<bool> stop{false};
  uint64_t samples = 0;
  for (;;) {
    auto segment = decoder->next_segment(stop);
    if (!segment) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), segment.error().message.c_str());
      std::exit(1);
    }
    if (!*segment) break;
    samples += (*segment)->samples.size();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long peak = status_kib("VmHWM");
  std::printf("%s: %.1f s of audio in %.2f s\n", path.filename().c_str(), samples / 16000.0, seconds);
  if (std::abs(samples / 16000.0 - seconds_wanted) > 2) {
    std::fprintf(stderr, "%s: decoded %.1f s, wanted %d s\n", path.c_str(), samples / 16000.0, seconds_wanted);
    std::exit(1);
  }
  return {samples / 16000.0 / seconds, (peak - before) / 1024.0};
}

double ffmpeg_reference(const fs::path& path, int seconds) {
  const auto start = Clock::now();
  if (!run({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i", path.string(), "-ac", "1",
            "-ar", "16000", "-f", "s16le", "-y", "/dev/null"})) {
    return 0;
  }
  return seconds / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  if (!fs::exists("/usr/bin/ffmpeg")) {
    std::fprintf(stderr, "the ffmpeg tool makes the recordings: install it (scripts/lib.sh)\n");
    return 1;
  }
  pin_to_one_core();
  char tmpl[] = "/tmp/bench-import-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  // A second short of the hour: the encoders' padding must not take a
  // recording past the import's limit.
  const int seconds = minutes * 60 - 1;
  const std::string length = std::to_string(seconds);
  const std::vector<std::string> source = {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=" + length, "-f", "lavfi", "-i",
                                           "anoisesrc=r=44100:a=0.02:d=" + length, "-filter_complex", "amix=inputs=2",
                                           "-ac", "1", "-b:a", "64k"};
  struct Format {
    const char* name;
    const char* codec;
    Run run;
    double reference = 0;
  };
  Format formats[] = {{"hour.mp3", "libmp3lame", {}}, {"hour.m4a", "aac", {}}};
  for (auto& f : formats) {
    std::vector<std::string> make = {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    make.insert(make.end(), source.begin(), source.end());
    make.insert(make.end(), {"-c:a", f.codec, (dir / f.name).string()});
    std::printf("making %s ...\n", f.name);
    std::fflush(stdout);
    if (!run(make)) {
      std::fprintf(stderr, "ffmpeg could not make %s\n", f.name);
      return 1;
    }
    f.run = decode(dir / f.name, seconds);
    f.reference = ffmpeg_reference(dir / f.name, seconds);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);

  std::printf("figure import_decode_x_realtime %.0f x\n", std::min(formats[0].run.x_realtime, formats[1].run.x_realtime));
  std::printf("figure import_decode_mp3_x_realtime %.0f x\n", formats[0].run.x_realtime);
  std::printf("figure import_decode_m4a_x_realtime %.0f x\n", formats[1].run.x_realtime);
  std::printf("figure ffmpeg_decode_mp3_x_realtime %.0f x\n", formats[0].reference);
  std::printf("figure ffmpeg_decode_m4a_x_realtime %.0f x\n", formats[1].reference);
  std::printf("figure import_rss_growth_mib %.1f MiB\n", std::max(formats[0].run.rss_growth_mib, formats[1].run.rss_growth_mib));
  return 0;
}
