// Screen names bench: what reading the speaker's name off a meeting window costs, with the
// real window list, the X server's pictures and Tesseract, on a full-screen 1920 × 1080 window
// drawn as a meeting application draws a call (nine tiles, one speaking).
//
//   scripts/session-services.sh build-test/bench/bench_screen_names [passes=10] [watch_s=40]
//
// Figures:
//   hints_model_load_ms  opening a reader: Tesseract's module and English model (once per watch)
//   hints_pass_ms        one watcher pass (median): the window's picture taken and scaled to
//                        1280 × 720, its outline found, the name under it read (target ≤ 1,000)
//   hints_capture_ms, hints_detect_ms, hints_read_ms   the same pass's parts (medians)
//   hints_cpu_pct        the process's processor time while the watcher watches the window,
//                        as a share of one core over `watch_s` seconds (target ≤ 5)
//   hints_cpu_idle_pct   the same process over as long before the watcher starts (reference)
//   hints_model_rss_mib  resident memory the reader's model adds while open
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/runtime_clock.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_window_capture.h"
#include "platform/linux/x11_window_list.h"
#include "platform/sim/desktop_sim.h"
#include "platform/tesseract_text_recognition.h"
#include "recorder/meeting_hints/highlights.h"
#include "recorder/meeting_hints/meeting_window.h"
#include "recorder/meeting_hints/name_reading.h"
#include "recorder/meeting_hints/watcher.h"
#include "support/meeting_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The process's share of one core over `seconds` of real time.
double cpu_pct_over(int seconds) {
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return (cpu_seconds() - cpu0) / (ms_since(t0) / 1000.0) * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::atoi(argv[1]) : 10;
  const int watch_s = argc > 2 ? std::atoi(argv[2]) : 40;

  std::string why;
  auto x = platform::x11::Connection::open(&why);
  if (!x) {
    std::fprintf(stderr, "bench_screen_names needs an X display with a window manager: %s\n", why.c_str());
    return 1;
  }
  auto sim = std::make_shared<platform::sim::SimDesktop>();
  auto parts = sim->parts(host::runtime_clock());
  parts.window_list = platform::x11_window_list(x);
  parts.window_capture = platform::x11_window_capture(parts.clock);
  parts.text_recognition = platform::tesseract_text_recognition();
  parts.sim = sim;
  auto desktop = std::make_shared<platform::Desktop>(std::move(parts));

  testkit::MeetingWindow call(testkit::full_screen_gallery());
  if (!call.shown()) {
    std::fprintf(stderr, "the meeting window never showed (is a window manager running?)\n");
    return 1;
  }
  const auto window = meeting_hints::find_meeting_window(desktop->window_list());
  if (!window || window->window_id != call.id()) {
    std::fprintf(stderr, "the meeting window is not found in the window manager's list\n");
    return 1;
  }

  const double rss_before = rss_mib();
  auto t_load = Clock::now();
  auto reader = desktop->text_recognition().open();
  const double load_ms = ms_since(t_load);
  if (!reader) {
    std::fprintf(stderr, "%s\n", reader.error().message.c_str());
    return 1;
  }
  const double rss_with_model = rss_mib();

  std::vector<double> pass, capture, detect, read;
  int names_read = 0;
  for (int i = 0; i < passes; ++i) {
    auto capturer = meeting_hints::Capturer::open(desktop->window_list(), desktop->window_capture(), *window);
    if (!capturer) {
      std::fprintf(stderr, "%s\n", capturer.error().message.c_str());
      return 1;
    }
    const auto t0 = Clock::now();
    const meeting_hints::Frame* frame = capturer->frame();
    const double c = ms_since(t0);
    if (frame == nullptr) {
      std::fprintf(stderr, "no picture of the window\n");
      return 1;
    }
    const auto t1 = Clock::now();
    const auto tiles = meeting_hints::highlights(*frame);
    const double d = ms_since(t1);
    const auto t2 = Clock::now();
    std::optional<meeting_hints::NameReading> name;
    if (!tiles.empty()) {
      const auto& t = tiles.front();
      name = meeting_hints::pick_name(
          meeting_hints::recognize(**reader, *frame, {t.x, t.y + 0.72f * t.h, t.w, 0.28f * t.h}));
    }
    const double r = ms_since(t2);
    if (name && name->name == "Ana Ruiz") ++names_read;
    capture.push_back(c);
    detect.push_back(d);
    read.push_back(r);
    pass.push_back(c + d + r);
    std::printf("pass %d: %zu outline(s), name %s, %.1f ms (capture %.1f, detect %.1f, read %.1f)\n", i + 1,
                tiles.size(), name ? name->name.c_str() : "(none)", c + d + r, c, d, r);
  }
  reader->reset();
  const double rss_after = rss_mib();

  std::printf("measuring the idle process for %d s\n", watch_s);
  const double idle_pct = cpu_pct_over(watch_s);

  std::atomic<int> sightings{0};
  meeting_hints::Callbacks cb;
  cb.clock = [] { return 0.0; };
  cb.on_sighting = [&](const meeting_hints::Sighting&) { ++sightings; };
  cb.on_status = [](const meeting_hints::HintsStatus&) {};
  cb.log = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
  auto hints = meeting_hints::Hints::start(desktop, std::move(cb));
  // Measured once the first name was read (the model loaded, the watch steady).
  const auto first_by = Clock::now() + std::chrono::seconds(30);
  while (sightings == 0 && Clock::now() < first_by) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::printf("watching for %d s\n", watch_s);
  const double watch_pct = cpu_pct_over(watch_s);
  hints.reset();

  std::printf("names read: %d of %d passes; sightings while watching: %d\n", names_read, passes, sightings.load());
  std::printf("resident memory: %.1f MiB before the model, %.1f with it, %.1f after\n", rss_before, rss_with_model,
              rss_after);
  std::printf("figure hints_model_load_ms %.1f ms\n", load_ms);
  std::printf("figure hints_pass_ms %.1f ms\n", median(pass));
  std::printf("figure hints_capture_ms %.1f ms\n", median(capture));
  std::printf("figure hints_detect_ms %.1f ms\n", median(detect));
  std::printf("figure hints_read_ms %.1f ms\n", median(read));
  std::printf("figure hints_cpu_pct %.2f %%\n", watch_pct);
  std::printf("figure hints_cpu_idle_pct %.2f %%\n", idle_pct);
  std::printf("figure hints_model_rss_mib %.1f MiB\n", rss_with_model - rss_before);
  return names_read == passes ? 0 : 2;
}
