// Meeting sync bench: what a pass costs with 1,000 meetings of 200 turns
// each, against the test kit's in-memory "sync_meetings" service (no network,
// no TLS: the figures are the pass's own file and JSON work).
//   - sync_send_1000_ms: the first pass of a computer that holds all 1,000
//     (every record claimed, sent in batches of at most 50 and 1.5 MB).
//   - sync_fetch_1000_ms: the first pass of a second computer, which fetches
//     all 1,000 in groups of three and writes them; reference:
//     meetings_write_1000_ms, writing the same 1,000 records to the first
//     computer's folder and nothing else.
//   - sync_idle_pass_1000_ms: a pass with nothing to do (both listings, the
//     index, the state); reference: read_locals_1000_ms, one listing of the
//     owner folder, of which an idle pass makes three.
//
//   build/bench/bench_meeting_sync [runs=9]
//
// Works in a fresh folder under TMPDIR (or /tmp) and removes it afterwards.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "meeting_sync/meeting_sync.h"
#include "meetings/record.h"
#include "meetings/store.h"
#include "sample_meetings.h"
#include "support/meeting_sync_service.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace sync = meeting_sync;

constexpr const char* USER = "bench-user";
constexpr uint64_t MEETINGS = 1000;

double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A finished cloud meeting of `turns` turns, two speakers and a line of notes.
meetings::Meeting meeting(uint64_t n, size_t turns) {
  meetings::Meeting m = bench::sample_meeting(n, turns);
  m.engine = "cloud";
  m.summary_engine = "cloud";
  return m;
}

// One computer: a data folder, its store and its passes, run on this thread.
struct Computer {
  Computer(const fs::path& data, testkit::MeetingSyncService& service, std::string device) {
    meetings::StoreEnv env;
    env.data_dir = [data] { return std::optional<fs::path>(data); };
    env.now_ms = [] {
      return static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
    };
    env.announce = [](const std::string&) {};
    store = std::make_shared<meetings::MeetingStore>(std::move(env));
    this->env.store = store;
    this->env.user = [] { return std::optional<std::string>(USER); };
    this->env.call = [&service](const std::string& owner, const nlohmann::json& body) -> common::Result<sync::Reply> {
      auto [status, value] = service.handle(owner, body);
      if (status != 200) return common::Error("server_error", "status " + std::to_string(status));
      return sync::read_reply(value);
    };
    this->env.device = [device] { return sync::Device{device, device}; };
  }

  bool pass() {
    std::optional<common::Status> outcome;
    passes.run(env, [&](common::Status s) { outcome = std::move(s); });
    if (!outcome || !outcome->ok()) {
      std::fprintf(stderr, "the pass failed: %s\n", outcome ? outcome->error().message.c_str() : "did not end");
      return false;
    }
    return true;
  }

  fs::path owner_dir() const { return *store->owner_dir(USER); }

  std::shared_ptr<meetings::MeetingStore> store;
  sync::Env env;
  sync::Passes passes{{.executor = [](std::function<void()> task) { task(); }}};
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::string tmpl = (fs::temp_directory_path() / "sorvane-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "cannot make a folder\n");
    return 1;
  }
  const fs::path root = tmpl;
  testkit::MeetingSyncService service;
  Computer a(root / "a", service, "computer-a");
  Computer b(root / "b", service, "computer-b");

  size_t record_bytes = 0;
  auto t0 = Clock::now();
  for (uint64_t n = 0; n < MEETINGS; ++n) {
    const auto m = meeting(n, 200);
    const fs::path dir = a.owner_dir() / m.id;
    fs::create_directories(dir);
    if (!meetings::write(dir, m)) {
      std::fprintf(stderr, "cannot write %s\n", dir.c_str());
      return 1;
    }
    record_bytes += fs::file_size(dir / "meeting.json");
  }
  const double write_ms = ms_since(t0);

  t0 = Clock::now();
  if (!a.pass()) return 1;
  const double send_ms = ms_since(t0);
  t0 = Clock::now();
  if (!b.pass()) return 1;
  const double fetch_ms = ms_since(t0);
  if (sync::read_locals(b.owner_dir()).meetings.size() != MEETINGS) {
    std::fprintf(stderr, "the second computer did not fetch every meeting\n");
    return 1;
  }

  size_t changes_requests = 0, fetch_requests = 0;
  for (const auto& body : service.bodies(USER)) {
    changes_requests += body.contains("changes");
    fetch_requests += body.contains("fetch");
  }

  std::vector<double> idle_ms, list_ms;
  size_t sink = 0;
  for (int r = 0; r < runs; ++r) {
    t0 = Clock::now();
    if (!a.pass()) return 1;
    idle_ms.push_back(ms_since(t0));
    t0 = Clock::now();
    sink += sync::read_locals(a.owner_dir()).meetings.size();
    list_ms.push_back(ms_since(t0));
  }
  fs::remove_all(root);

  std::printf("%d runs; %llu meetings, %.1f MB of records; %zu \"changes\" and %zu \"fetch\" requests (sink %zu)\n",
              runs, static_cast<unsigned long long>(MEETINGS), static_cast<double>(record_bytes) / 1e6,
              changes_requests, fetch_requests, sink);
  std::printf("figure sync_send_1000_ms %.1f ms\n", send_ms);
  std::printf("figure sync_fetch_1000_ms %.1f ms\n", fetch_ms);
  std::printf("figure meetings_write_1000_ms %.1f ms\n", write_ms);
  std::printf("figure sync_idle_pass_1000_ms %.2f ms\n", median(idle_ms));
  std::printf("figure read_locals_1000_ms %.2f ms\n", median(list_ms));
  return 0;
}
