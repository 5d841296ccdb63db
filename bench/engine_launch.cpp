// On-device engine bench: how long a worker takes from launch to its first
// healthy answer, and what one offline_status costs.
//
//   build-test/bench/bench_engine_launch [launches=15] [status_calls=2000]
//
// engine_launch_to_ready_ms: offline::launch (our executable in supervisor
// mode starting the model-server stand-in as the root's llama-server) plus
// EngineState::wait_ready until "/health" answers 200; the median over the
// launches, each worker dropped (and reaped) before the next. Reference:
// supervisor_exec_ms, the supervisor program started and ended alone
// (nothing after its flag), which every launch pays once.
//
// offline_status_us: EngineState::status on a bound engine with the four
// packs, Quick downloaded (sparse files), an unpacked runtime of 40 files and
// one worker running; the median over the calls. Reference:
// catalogue_parse_us, reading the compiled-in tables once (which the state
// does at its start instead of at every status).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <vector>

#include "offline/engine.h"
#include "platform/linux/proc_system_info.h"
#include "support/model_server.h"
#include "support/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void sparse(const fs::path& p, uint64_t bytes) {
  { std::ofstream touch(p, std::ios::binary); }
  fs::resize_file(p, bytes);
}

double supervisor_exec_ms() {
  const std::string binary = testkit::sorvane_binary();
  std::vector<std::string> words = {binary, "--sorvane-model-supervisor"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  ::waitpid(pid, nullptr, 0);
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int launches = argc > 1 ? std::atoi(argv[1]) : 15;
  const int status_calls = argc > 2 ? std::atoi(argv[2]) : 2000;

  testkit::EngineRoot root;
  offline::EngineOptions options;
  options.launch = root.launch_options();
  offline::EngineState state(options);
  auto info = platform::proc_system_info();
  state.account_changed(std::string("bench-user"));
  state.initialize("bench-user", false, *info);
  const auto model = root.model("speech-small", 804'749'248);

  std::vector<double> exec_ms, ready_ms;
  for (int i = 0; i < launches; ++i) {
    exec_ms.push_back(supervisor_exec_ms());
    const auto start = Clock::now();
    auto server = offline::launch(options.launch, root.runtime(), model, std::nullopt);
    if (!server) {
      std::fprintf(stderr, "launch failed: %s\n", server.error().message.c_str());
      return 1;
    }
    state.with_state([&](offline::State& s) { s.workers.push_back(std::move(*server)); });
    if (auto st = state.wait_ready(state.generation(), 0); !st) {
      std::fprintf(stderr, "wait_ready failed: %s\n", st.error().message.c_str());
      return 1;
    }
    ready_ms.push_back(ms_since(start));
    state.take_workers().clear();
  }

  // The status of a machine with Quick downloaded, its runtime unpacked and
  // one worker running.
  for (const char* id : {"speed-sample", "standard-linux-x86_64", "projector-small"}) {
    sparse(root.root() / id, state.catalogue().file(id)->bytes);
  }
  sparse(root.root() / "text-qwen4-q5.partial", 1'000'000);
  fs::create_directories(root.runtime() / "lib");
  for (int i = 0; i < 40; ++i) sparse(root.runtime() / "lib" / ("libggml-" + std::to_string(i) + ".so"), 4096);
  testkit::write_file(root.root() / "installed", "essential-quick");
  auto server = offline::launch(options.launch, root.runtime(), model, std::nullopt);
  if (!server) return 1;
  state.with_state([&](offline::State& s) {
    s.workers.push_back(std::move(*server));
    s.status.phase = offline::Phase::Ready;
    s.status.pack = "essential-quick";
  });
  std::vector<double> status_us;
  for (int i = 0; i < status_calls; ++i) {
    const auto start = Clock::now();
    auto s = state.status(*info);
    status_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!s || s->packs.size() != 4 || !s->packs[0].downloaded) {
      std::fprintf(stderr, "unexpected status\n");
      return 1;
    }
  }
  std::vector<double> parse_us;
  for (int i = 0; i < 200; ++i) {
    const auto start = Clock::now();
    auto c = offline::Catalogue::builtin();
    parse_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.take_workers().clear();

  std::printf("launches %d, status calls %d\n", launches, status_calls);
  std::printf("figure supervisor_exec_ms %.1f ms\n", median(exec_ms));
  std::printf("figure engine_launch_to_ready_ms %.1f ms\n", median(ready_ms));
  std::printf("figure catalogue_parse_us %.1f us\n", median(parse_us));
  std::printf("figure offline_status_us %.1f us\n", median(status_us));
  return 0;
}
