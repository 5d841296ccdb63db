// Meeting store bench: what the library's two readers cost with the records
// on disk and in the page cache.
//   - meetings_list_1000_ms: list_in over 1,000 meetings of 200 turns each
//     (every record read and checked whole); reference: reading the same
//     files' bytes and nothing else.
//   - meeting_get_4h_ms: one 4-hour meeting of 3,000 turns read and written
//     in the compact form, as opening it does; reference: nlohmann's own
//     parse of the same text.
//
//   build/bench/bench_meetings_store [runs=15]
//
// Works in a fresh folder under TMPDIR (or /tmp) and removes it afterwards.
#include <fcntl.h>
#include <time.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "meetings/record.h"
#include "meetings/store.h"
#include "sample_meetings.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// CPU time of the whole process (every thread), in milliseconds.
double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A meeting as a recording leaves it: two named speakers, turns of a sentence
// or two, notes, a few questions.
meetings::Meeting meeting(uint64_t n, size_t turns) {
  meetings::Meeting m = bench::sample_meeting(n, turns);
  m.engine = "local";
  m.summary_engine = "cloud";
  meetings::Summary s;
  s.title = "Launch moves a week";
  s.overview = "{s1} and {s2} agreed to move the launch and send the beta early.";
  s.highlights = {{"The launch moves to next week.", {0, 1}}, {"The beta goes to ten customers.", {2}}};
  s.action_items = {{"Tell support", "{s2}", "Monday", {3}, false}};
  s.topics = {{"Launch", {"Review not done", "Legal terms"}, {0, 1}}};
  s.names_heard = {"Ines"};
  s.engine = "cloud";
  s.created_at_ms = m.created_at_ms + 1000;
  m.summary = s;
  m.chat = {{"user", "When is the launch?", m.created_at_ms + 2000},
            {"assistant", "Next week [0].", m.created_at_ms + 2000}};
  return m;
}

size_t read_bytes(const fs::path& file, std::string& buffer) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<size_t>(n);
  ::close(fd);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string tmpl = (fs::temp_directory_path() / "sorvane-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "cannot make a folder\n");
    return 1;
  }
  const fs::path root = tmpl;
  const fs::path owner = root / "meetings" / "bench-user";
  size_t list_bytes = 0;
  for (uint64_t n = 0; n < 1000; ++n) {
    const auto m = meeting(n, 200);
    const auto dir = owner / m.id;
    fs::create_directories(dir);
    if (!meetings::write(dir, m)) {
      std::fprintf(stderr, "cannot write %s\n", dir.c_str());
      return 1;
    }
    list_bytes += fs::file_size(dir / "meeting.json");
  }
  const auto long_meeting = meeting(5000, 3000);
  const fs::path long_dir = root / "long" / long_meeting.id;
  fs::create_directories(long_dir);
  if (!meetings::write(long_dir, long_meeting)) return 1;
  const size_t long_bytes = fs::file_size(long_dir / "meeting.json");

  // Warm the page cache and check the data once.
  if (meetings::list_in(owner).size() != 1000) {
    std::fprintf(stderr, "the list did not read every record\n");
    return 1;
  }

  std::vector<double> list_ms, list_cpu_ms, bytes_ms, get_ms, nlohmann_ms;
  std::string buffer(1 << 20, '\0');
  size_t sink = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    const double cpu0 = process_cpu_ms();
    sink += meetings::list_in(owner).size();
    list_ms.push_back(ms_since(t0));
    list_cpu_ms.push_back(process_cpu_ms() - cpu0);

    t0 = Clock::now();
    for (const auto& entry : fs::directory_iterator(owner)) sink += read_bytes(entry.path() / "meeting.json", buffer);
    bytes_ms.push_back(ms_since(t0));

    t0 = Clock::now();
    auto m = meetings::read(long_dir);
    const std::string reply = m ? meetings::compact_text(*m) : std::string();
    get_ms.push_back(ms_since(t0));
    sink += reply.size();

    t0 = Clock::now();
    std::string text(long_bytes, '\0');
    text.resize(read_bytes(long_dir / "meeting.json", text));
    sink += nlohmann::json::parse(text).size();
    nlohmann_ms.push_back(ms_since(t0));
  }
  fs::remove_all(root);

  std::printf("%d runs; list: 1000 records, %.1f MB; long meeting: 3000 turns, %.0f KB (sink %zu)\n", runs,
              static_cast<double>(list_bytes) / 1e6, static_cast<double>(long_bytes) / 1e3, sink);
  std::printf("figure meetings_list_1000_ms %.2f ms\n", median(list_ms));
  std::printf("figure meetings_list_1000_cpu_ms %.2f ms\n", median(list_cpu_ms));
  std::printf("figure meetings_list_1000_read_bytes_only_ms %.2f ms\n", median(bytes_ms));
  std::printf("figure meeting_get_4h_ms %.2f ms\n", median(get_ms));
  std::printf("figure meeting_get_4h_nlohmann_parse_only_ms %.2f ms\n", median(nlohmann_ms));
  return 0;
}
