// Usage outbox bench: what the file work of a full outbox costs, without the
// network: queueing one record onto 500 (read, cap, rewrite through a
// temporary file and a rename) and draining 500 records whose deliveries
// answer at once (parse every line, remove the file).
//
//   build/bench/bench_usage_outbox [runs=20]
//
// Works in a fresh folder under TMPDIR (or /tmp) and removes it afterwards.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "account/usage_outbox.h"
#include "account/usage_record.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace gate = account::account_gate;

nlohmann::json record(uint64_t n) {
  text::dictation_style::CleanupReport report{.latency_ms = 412, .outcome = "succeeded", .provider = "groq",
                                              .route = "Cloudflare"};
  return gate::build_usage_record({n, 1767225600000 + n, 42, 15000, "Notes"}, report);
}

double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::string tmpl = (std::filesystem::temp_directory_path() / "sorvane-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "cannot make a folder\n");
    return 1;
  }
  const std::filesystem::path dir = tmpl;
  const auto file = dir / "usage_outbox.jsonl";
  account::UsageOutbox outbox([file] { return std::optional(file); });
  // The log lines of every step would swamp the figures.
  std::fflush(stdout);
  const int saved_stdout = dup(STDOUT_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);

  std::vector<double> enqueue_ms, drain_ms;
  for (int r = 0; r < runs; ++r) {
    std::vector<std::string> lines;
    for (uint64_t n = 0; n < account::usage_outbox::CAPACITY; ++n) lines.push_back(record(n).dump());
    account::usage_outbox::write_lines(file, lines);

    auto t0 = Clock::now();
    outbox.enqueue(record(100000 + r));
    enqueue_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

    t0 = Clock::now();
    outbox.drain([](const nlohmann::json&, std::chrono::milliseconds) {
      return gate::UsageDelivery{.kind = gate::UsageDelivery::Kind::Replied};
    });
    drain_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::filesystem::remove_all(dir);
  std::fflush(stdout);
  dup2(saved_stdout, STDOUT_FILENO);
  close(saved_stdout);
  if (null_fd >= 0) close(null_fd);

  const auto bytes = record(0).dump().size() + 1;
  std::printf("%d runs, about %zu bytes a line\n", runs, bytes);
  std::printf("figure outbox_enqueue_onto_500 %.3f ms\n", median(enqueue_ms));
  std::printf("figure outbox_drain_500 %.3f ms\n", median(drain_ms));
  return 0;
}
