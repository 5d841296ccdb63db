// The engine state: its status and queries, the guarded setup steps, and its
// workers (the model-server stand-in under the real supervisor).
#include "offline/engine.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/http_client.h"
#include "platform/sim/system_info_sim.h"
#include "support/eventually.h"
#include "support/model_server.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using offline::GIB;
using offline::Phase;

// The account that Bound signs in and initializes for; rows that need a stranger sign in under
// another id, so the owner comparison fails.
constexpr const char* USER = "user-1";

// Signal 0 delivers nothing and just asks whether the pid exists. A child that has ended but has
// not been reaped still exists, so a true result means that the process was reaped too, not merely
// that it stopped.
bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Readiness probes for tests: quick, and few before giving up.
offline::EngineOptions fast_options() {
  offline::EngineOptions o;
  o.launch.executable = testkit::sorvane_binary();
  o.ready.first_pause = 1ms;
  o.ready.pause = 5ms;
  // Pauses of 5 ms over 200 attempts come to about a second of waiting. Tests that should end on
  // some event instead of on this limit raise the count, so that a slow machine does not use it
  // up.
  o.ready.attempts = 200;
  return o;
}

// A state bound to USER on a simulated machine of `memory` bytes.
struct Bound {
  // Declared before state, so it is constructed first and destroyed last; the constructor body
  // also reads it.
  std::shared_ptr<platform::sim::SimSystemInfo> info = platform::sim::make_system_info();
  offline::EngineState state;
  // The account is signed in before initialize is asked for the same user, so each test starts
  // with an owned state. The check is an EXPECT because a fatal gtest assertion returns from its
  // function, which a constructor does not allow.
  explicit Bound(uint64_t memory = 32 * GIB, offline::EngineOptions options = fast_options())
      : state(std::move(options)) {
    info->set_memory(platform::MemoryFigures{memory, memory / 2});
    state.account_changed(std::string(USER));
    EXPECT_TRUE(state.initialize(USER, false, *info));
  }
  // Writes the status directly, past update() and its generation check, so a test can reach any
  // combination of phase and pack without running setup. Leaving out the pack clears it, and
  // leaving out dictation turns it on.
  void set(Phase phase, std::optional<std::string> pack = std::nullopt, bool dictation = true) {
    state.with_state([&](offline::State& s) {
      s.status.phase = phase;
      s.status.pack = pack;
      s.status.dictation = dictation;
    });
  }
  // Launches a worker on the stand-in and puts it last in the record.
  offline::Server& add_worker(const testkit::EngineRoot& root, const std::string& model = "speech-small") {
    auto server = offline::launch(state.options().launch, root.runtime(), root.model(model), std::nullopt);
    // An EXPECT again, since a function that returns a reference cannot use the fatal form.
    EXPECT_TRUE(server) << server.error().message;
    return *state.with_state([&](offline::State& s) {
      // The record holds owning pointers, so the returned reference stays good while later workers
      // make the vector grow. It ends with that worker's removal, which is why callers that go on
      // to stop workers copy the pid or port first.
      s.workers.push_back(std::move(*server));
      return s.workers.back().get();
    });
  }
};

// Compares the dumped text and not parsed JSON, because parsing would hide a change in key order.
// The off status covers the empty optionals, which must appear as null instead of being left out,
// and the empty pack list.
TEST(EngineStatusTest, JsonKeepsItsKeyOrder) {
  EXPECT_EQ(offline::to_json(offline::off_status()).dump(),
            R"({"keepReady":false,"dictation":false,"phase":"off","pack":null,"installed":null,)"
            R"("downloadedBytes":0,"downloadBytes":0,"diskBytes":0,"memoryBytes":0,"totalMemoryBytes":0,)"
            R"("totalDiskBytes":0,"benchmarkMs":null,"error":null,"packs":[]})");
  // Each number from 1 to 10 is used once, so two fields swapped in the serializer show up as a
  // difference.
  offline::Status s;
  s.keep_ready = true;
  s.dictation = true;
  s.phase = Phase::Failed;
  s.pack = "enhanced-polished";
  s.installed = "essential-quick";
  s.downloaded_bytes = 1;
  s.download_bytes = 2;
  s.disk_bytes = 3;
  s.memory_bytes = 4;
  s.total_memory_bytes = 5;
  s.total_disk_bytes = 6;
  s.benchmark_ms = 7;
  s.error = "The local runtime could not start.";
  // Filled by position: 8 is the download size, 9 the cached bytes and 10 the removable bytes, as
  // the expected text below shows.
  s.packs = {{"essential-quick", 8, true, 9, 10, false, "Not enough system memory."}};
  EXPECT_EQ(offline::to_json(s).dump(),
            R"({"keepReady":true,"dictation":true,"phase":"failed","pack":"enhanced-polished",)"
            R"("installed":"essential-quick","downloadedBytes":1,"downloadBytes":2,"diskBytes":3,"memoryBytes":4,)"
            R"("totalMemoryBytes":5,"totalDiskBytes":6,"benchmarkMs":7,"error":"The local runtime could not start.",)"
            R"("packs":[{"id":"essential-quick","downloadBytes":8,"downloaded":true,"cachedBytes":9,)"
            R"("removableBytes":10,"eligible":false,"reason":"Not enough system memory."}]})");
}

TEST(EngineStatusTest, AnEightGibMachineCannotRunNaturalOrPolished) {
  testkit::EngineRoot root;
  Bound bound(8 * GIB);
  auto status = bound.state.status(*bound.info);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->phase, Phase::Off);
  EXPECT_EQ(status->total_memory_bytes, 8 * GIB);
  EXPECT_EQ(status->total_disk_bytes, 512 * GIB);  // the simulated "/" holds the temporary HOME
  ASSERT_EQ(status->packs.size(), 4u);
  // Compared by index, so the order of the packs is checked along with their reasons. The size
  // assertion above is fatal, which keeps the loop from reading past a shorter list.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"essential-quick", std::string(offline::REASON_ELIGIBLE)},
      {"essential-clear", std::string(offline::REASON_ELIGIBLE)},
      {"essential-natural", std::string(offline::REASON_NOT_ENOUGH_MEMORY)},
      {"enhanced-polished", std::string(offline::REASON_NOT_ENOUGH_MEMORY)}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(status->packs[i].id, expected[i].first);
    EXPECT_EQ(status->packs[i].reason, expected[i].second);
  }
  EXPECT_EQ(status->packs[0].download_bytes, 1'036'350'007u);
}

TEST(EngineStatusTest, DiskAndMemoryFiguresAreBroughtUpToDate) {
  testkit::EngineRoot root;
  Bound bound;
  auto& worker = bound.add_worker(root);
  // The figure is attached to the model process, not to its supervisor, and must come back
  // unchanged as the memory total.
  bound.info->set_resident_bytes(worker.model_pid(), 123'456);
  // The marker file ends in a newline, while the status must report the bare pack id.
  testkit::write_file(root.root() / "installed", "essential-quick\n");
  // Gives the model file that the worker was launched with a definite size, so that the cached
  // bytes of the first pack can be compared exactly.
  root.model("speech-small", 804'749'248);
  bound.set(Phase::Ready, "essential-quick");

  auto status = bound.state.status(*bound.info);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->installed, "essential-quick");
  EXPECT_EQ(status->memory_bytes, 123'456u);
  // A lower bound, because the engine root may hold other small files besides the model and the
  // server binary.
  EXPECT_GE(status->disk_bytes, 804'749'248u + fs::file_size(root.runtime() / "llama-server"));
  EXPECT_EQ(status->packs[0].cached_bytes, 804'749'248u);
  // Quick's files are its own (with the unpacked runtime); Quick being in use
  // protects its files from the removal of Clear, which has none on disk.
  EXPECT_GE(status->packs[0].removable_bytes, 804'749'248u + fs::file_size(root.runtime() / "llama-server"));
  EXPECT_EQ(status->packs[1].removable_bytes, 0u);

  // While setup runs, the disk figures keep the values setup began with.
  bound.state.with_state([](offline::State& s) { s.operation = std::make_shared<offline::Operation>(); });
  // Changes the disk in two ways the status must not pick up yet. The marker takes away 16 bytes
  // and the new model adds 100, so a fresh count is 84 bytes higher than the remembered one, which
  // the strict comparison below relies on.
  fs::remove(root.root() / "installed");
  root.model("projector-small", 100);
  status = bound.state.status(*bound.info);
  EXPECT_EQ(status->installed, "essential-quick");
  EXPECT_LT(status->disk_bytes, offline::disk_bytes(root.root()));

  // Anyone but the owner sees the engine off.
  bound.state.account_changed(std::string("someone-else"));
  status = bound.state.status(*bound.info);
  // The whole status is compared, so no figure or pack list of the owner may show through to
  // another account.
  EXPECT_EQ(*status, offline::off_status());
}

// Access depends on the signed-in account alone and holds even in Failed. The engine counts as
// requested when dictation is on and the phase is Downloading, Checking or Ready, but not in
// Standby or Failed. Text needs Ready and a pack that can answer it, so an unknown pack is ready
// and yet offers no text.
TEST(EngineStateTest, QueriesFollowTheOwnerThePhaseAndThePack) {
  struct Row {
    std::string name;
    std::optional<std::string> signed_in;
    Phase phase;
    bool dictation;
    std::optional<std::string> pack;
    bool ready, requested, text, access;
  };
  const std::vector<Row> rows = {
      {"downloading for dictation", USER, Phase::Downloading, true, "essential-quick", false, true, false, true},
      {"standby", USER, Phase::Standby, true, "essential-quick", false, false, false, true},
      {"ready for meetings only", USER, Phase::Ready, false, "enhanced-polished", true, false, true, true},
      {"ready, dictation-only pack", USER, Phase::Ready, true, "essential-clear", true, true, false, true},
      {"ready, direct pack", USER, Phase::Ready, true, "essential-natural", true, true, true, true},
      {"ready, unknown pack", USER, Phase::Ready, true, "gone", true, true, false, true},
      {"failed", USER, Phase::Failed, true, "essential-quick", false, false, false, true},
      {"checking", USER, Phase::Checking, true, "essential-quick", false, true, false, true},
      {"signed out", std::nullopt, Phase::Ready, true, "enhanced-polished", false, false, false, false},
      {"another user", "user-2", Phase::Ready, true, "enhanced-polished", false, false, false, false},
  };
  for (const auto& row : rows) {
    // A new state for each row, because signing in someone else changes more than the account and
    // would leak into the next row.
    Bound bound;
    bound.set(row.phase, row.pack, row.dictation);
    // Comes after set(), so the signed-out and other-user rows start from a Ready engine and show
    // that the account by itself closes it.
    bound.state.account_changed(row.signed_in);
    EXPECT_EQ(bound.state.is_ready(), row.ready) << row.name;
    EXPECT_EQ(bound.state.is_requested(), row.requested) << row.name;
    EXPECT_EQ(bound.state.supports_text(), row.text) << row.name;
    const auto access = bound.state.require_access();
    EXPECT_EQ(access.ok(), row.access) << row.name;
    if (!access.ok()) {
      EXPECT_EQ(access.error().message, offline::SIGN_IN_TEXT);
    }
  }
  // Neither signed in nor initialized: the queries must answer with an error here instead of
  // assuming an owner or a pack.
  offline::EngineState unbound;
  EXPECT_FALSE(unbound.require_access().ok());
  EXPECT_EQ(unbound.active_pipeline().error().message, offline::NO_PIPELINE_SELECTED_TEXT);
}

TEST(EngineStateTest, SetupStepsApplyOnlyForTheCurrentGeneration) {
  Bound bound;
  const uint64_t g = bound.state.generation();
  // The two-argument form adds its arguments and replaces the earlier count: after downloaded(10),
  // downloaded(100, 5) leaves 105, not 115.
  const std::vector<offline::StatusChange> steps = {
      offline::change::phase(Phase::Downloading), offline::change::downloaded(10),
      offline::change::downloaded(100, 5),        offline::change::phase(Phase::Verifying),
      offline::change::phase(Phase::Installing),  offline::change::installed("essential-quick"),
      offline::change::phase(Phase::Loading),     offline::change::phase(Phase::Checking),
      offline::change::benchmark(1234),           offline::change::ready()};
  // Seeded so that the final check proves the steps clear an earlier failure; without it the error
  // would be empty anyway.
  bound.state.with_state([](offline::State& s) { s.status.error = "old failure"; });
  for (const auto& step : steps) EXPECT_TRUE(bound.state.update(g, step));
  auto s = bound.state.with_state([](offline::State& s) { return s.status; });
  EXPECT_EQ(s.phase, Phase::Ready);
  EXPECT_EQ(s.downloaded_bytes, 105u);
  EXPECT_EQ(s.installed, "essential-quick");
  EXPECT_EQ(s.benchmark_ms, 1234u);
  EXPECT_FALSE(s.error);

  // From here g is stale. A step that still carries it must be refused and leave the phase at
  // Ready, so late work from a stopped setup cannot overwrite newer state.
  bound.state.advance_generation();  // a stop
  EXPECT_FALSE(bound.state.update(g, offline::change::phase(Phase::Loading)));
  EXPECT_EQ(bound.state.with_state([](offline::State& s) { return s.status.phase; }), Phase::Ready);
  EXPECT_EQ(bound.state.check_generation(g).error().message, offline::CANCELLED);
  EXPECT_TRUE(bound.state.check_generation(bound.state.generation()).ok());
}

// The two workers are told apart by port. The position in the record is the role: index 0 takes
// speech and index 1 text, unless the pack makes one worker serve both.
TEST(EngineWorkersTest, EndpointPicksTheWorkerAndCountsTheRequest) {
  testkit::EngineRoot root;
  Bound bound;
  const uint16_t speech = bound.add_worker(root, "speech").port();
  const uint16_t text = bound.add_worker(root, "text").port();
  struct Row {
    Phase phase;
    std::optional<std::string> pack;
    size_t index;
    uint16_t port;  // 0: the error below
    std::string_view error;
  };
  const std::vector<Row> rows = {
      {Phase::Ready, "enhanced-polished", 0, speech, ""},
      {Phase::Ready, "enhanced-polished", 1, text, ""},
      {Phase::Checking, "enhanced-polished", 1, text, ""},
      {Phase::Loading, "essential-quick", 0, speech, ""},
      {Phase::Ready, "essential-quick", 1, 0, offline::DICTATION_ONLY_TEXT},
      {Phase::Ready, "essential-natural", 1, speech, ""},  // the audio model answers text too
      {Phase::Ready, "gone", 1, text, ""},                 // an unknown pipeline changes nothing
      {Phase::Ready, std::nullopt, 1, text, ""},
      {Phase::Ready, "enhanced-polished", 2, 0, offline::OFF_TEXT},
      {Phase::Standby, "enhanced-polished", 0, 0, offline::OFF_TEXT},
      {Phase::Downloading, "enhanced-polished", 0, 0, offline::OFF_TEXT},
      {Phase::Failed, "enhanced-polished", 0, 0, offline::OFF_TEXT},
      {Phase::Off, "enhanced-polished", 0, 0, offline::OFF_TEXT},
  };
  // Keeps every endpoint that was handed out alive, so the count climbs from row to row. Seven of
  // the rows succeed, which gives the 7 checked after the loop.
  std::vector<offline::Endpoint> held;
  for (const auto& row : rows) {
    bound.set(row.phase, row.pack);
    const uint64_t before = bound.state.active_requests();
    auto ep = bound.state.endpoint(row.index, "/v1/chat/completions");
    if (row.port == 0) {
      ASSERT_FALSE(ep) << offline::phase_word(row.phase) << " " << row.index;
      EXPECT_EQ(ep.error().message, row.error);
      // A refused call must leave the count alone: there is no endpoint to release it later, and a
      // leaked request would keep the engine from ever looking idle.
      EXPECT_EQ(bound.state.active_requests(), before);
      continue;
    }
    ASSERT_TRUE(ep) << ep.error().message;
    EXPECT_EQ(ep->url(), "http://127.0.0.1:" + std::to_string(row.port) + "/v1/chat/completions");
    EXPECT_EQ(ep->key().size(), 32u);
    EXPECT_EQ(bound.state.active_requests(), before + 1);
    held.push_back(std::move(*ep));
  }
  EXPECT_EQ(bound.state.active_requests(), 7u);
  // Each is released exactly once, whether released, moved or dropped.
  held[0].release();
  // The second release has no effect; a double decrement would give 5.
  held[0].release();
  EXPECT_EQ(bound.state.active_requests(), 6u);
  offline::Endpoint moved = std::move(held[1]);
  // Erasing shifts the later endpoints down by move assignment, so this also checks that emptied
  // endpoints give nothing back. Five live ones stay in the vector and one is in moved, which
  // still makes 6.
  held.erase(held.begin() + 1);
  EXPECT_EQ(bound.state.active_requests(), 6u);
  held.clear();
  EXPECT_EQ(bound.state.active_requests(), 1u);
  bound.set(Phase::Ready, "enhanced-polished");
  // The new endpoint raises the count to 2 before the assignment lets go of the old one, and the
  // emptied temporary must not lower it again.
  moved = std::move(*bound.state.endpoint(0, "/health"));  // the old one is released by the assignment
  EXPECT_EQ(bound.state.active_requests(), 1u);
}

TEST(EngineWorkersTest, WorkersAliveAndStandby) {
  testkit::EngineRoot root;
  Bound bound;
  bound.add_worker(root, "speech");
  bound.set(Phase::Ready, "enhanced-polished");
  // workers_alive takes the state as an argument, so it is called from inside with_state, as is
  // retain_idle_workers below.
  auto alive = [&] { return bound.state.with_state([&](offline::State& s) { return bound.state.workers_alive(s); }); };
  auto retain = [&] {
    return bound.state.with_state([&](offline::State& s) { return bound.state.retain_idle_workers(s); });
  };
  EXPECT_FALSE(alive()) << "Polished runs two workers";
  // One worker is on record throughout, and only the pack changes. This one expects a single
  // worker, so the same record now counts as complete.
  bound.set(Phase::Ready, "essential-quick");
  EXPECT_TRUE(alive());
  bound.set(Phase::Ready, std::nullopt);
  EXPECT_FALSE(alive()) << "without a pipeline two are expected";

  bound.set(Phase::Ready, "essential-quick");
  EXPECT_FALSE(retain()) << "keep-ready is off";
  // The error is set so that the move to Standby can be seen to clear it.
  bound.state.with_state([](offline::State& s) {
    s.status.keep_ready = true;
    s.status.error = "x";
  });
  {
    // The endpoint lives to the end of this block, and its destruction ends the request. The next
    // retain() then succeeds with nothing else changed.
    auto ep = bound.state.endpoint(0, "/health");
    ASSERT_TRUE(ep);
    EXPECT_FALSE(retain()) << "a request is in flight";
  }
  EXPECT_TRUE(retain());
  EXPECT_EQ(bound.state.with_state([](offline::State& s) { return s.status; }).phase, Phase::Standby);
  EXPECT_FALSE(bound.state.with_state([](offline::State& s) { return s.status.error; }));

  // A model that died is noticed through its supervisor having ended.
  const pid_t model = bound.state.with_state([](offline::State& s) { return s.workers[0]->model_pid(); });
  // Kills the model and leaves its supervisor running, so the state has to learn of the death
  // through the supervisor. That takes a moment, hence the polling below.
  ASSERT_EQ(::kill(model, SIGKILL), 0);
  EXPECT_TRUE(testkit::eventually([&] { return !alive(); }, 5s));
  EXPECT_FALSE(retain());
}

TEST(EngineWorkersTest, WaitReadyRidesOutALoadingServer) {
  testkit::EngineRoot root;
  // The replies are used in order, one per probe: five times 503, then 200. Exactly six logged
  // requests therefore show that the wait went on through each 503 and stopped at the first
  // success.
  root.script({{"health", {503, 503, 503, 503, 503, 200}}});
  Bound bound;
  bound.add_worker(root);
  ASSERT_TRUE(bound.state.wait_ready(bound.state.generation(), 0).ok());
  const auto requests = root.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& r : requests) {
    EXPECT_EQ(r["path"], "/health");
    // Readiness probes must carry the worker's key as well, not just the completions.
    EXPECT_TRUE(r["authorized"]);
  }
  EXPECT_EQ(requests.back()["status"], 200);
}

// Expects each log line to be an object with an "event" key, since the const lookup does not cope
// with a missing one.
size_t count_events(const std::vector<nlohmann::json>& log, std::string_view event) {
  return static_cast<size_t>(
      std::count_if(log.begin(), log.end(), [&](const nlohmann::json& line) { return line["event"] == event; }));
}

TEST(EngineWorkersTest, WaitReadyFailures) {
  // Only "never healthy" depends on the attempts running out; every other
  // row ends on an event, so it gets attempts no loaded machine spends.
  struct Row {
    std::string name;
    nlohmann::json script;
    // Runs between the launch and the wait. For the stopped engine this makes the generation stale
    // before the first probe, so the outcome does not depend on timing.
    std::function<void(Bound&)> meanwhile;
    size_t index;
    size_t attempts;
    std::string message;
    // Left empty where the number of starts is not checked. A server that keeps exiting is started
    // 3 times, the first launch and two relaunches, while one that runs but stays unhealthy is not
    // relaunched and counts 1.
    std::optional<size_t> starts;  // the servers started, relaunches included (where the wait saw them)
  };
  const std::vector<Row> rows = {
      {"the server exits during start-up, every time", {{"start_exit_code", 3}}, nullptr, 0, 100000,
       "The local runtime exited during startup (exit status: 3). Retry setup to repair the runtime files.", 3},
      {"the engine was stopped", {{"health", {503}}}, [](Bound& b) { b.state.advance_generation(); }, 0, 100000,
       std::string(offline::CANCELLED), std::nullopt},
      {"no such worker", nlohmann::json::object(), nullptr, 1, 100000, std::string(offline::RUNTIME_STOPPED_TEXT),
       std::nullopt},
      {"never healthy", {{"health", {503}}}, nullptr, 0, 20, std::string(offline::TOO_LONG_TO_START_TEXT), 1},
  };
  for (const auto& row : rows) {
    testkit::EngineRoot root;
    root.script(row.script);
    auto options = fast_options();
    options.ready.attempts = row.attempts;
    Bound bound(32 * GIB, options);
    // Taken before meanwhile runs; read afterwards, it would be the advanced generation and the
    // wait would not be cancelled.
    const uint64_t g = bound.state.generation();
    bound.add_worker(root);
    if (row.meanwhile) row.meanwhile(bound);
    auto st = bound.state.wait_ready(g, row.index);
    ASSERT_FALSE(st.ok()) << row.name;
    EXPECT_EQ(st.error().message, row.message) << row.name;
    // A server that never answers may not have logged its start yet when the attempts run out.
    if (row.starts) {
      EXPECT_TRUE(testkit::eventually([&] { return count_events(root.log(), "start") == *row.starts; }, 10s))
          << row.name << ": " << count_events(root.log(), "start") << " starts";
    }
  }
}

// The port a launch chose can be taken before the server binds it: the
// server exits, and the worker is started again on another port.
TEST(EngineWorkersTest, AWorkerThatLostItsPortIsRelaunchedOnAFreshOne) {
  testkit::EngineRoot root;
  // Holds a port for the first launch to be handed: bound, so the server
  // cannot bind it, and not listening, so a probe of it is refused at once
  // instead of waiting out its limit on a connection nobody answers.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is still zero from the initializer, so the kernel picks a free one, and getsockname
  // reads back which.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t taken = ntohs(addr.sin_port);

  auto options = fast_options();
  options.ready.attempts = 100000;  // ends on the relaunched server's answer
  // Shared because the options, and the picker with them, are copied on the way into the state.
  // Every copy has to see the same count, or a relaunch could be handed the taken port again.
  auto handed = std::make_shared<int>(0);
  options.launch.pick_port = [taken, handed]() -> common::Result<uint16_t> {
    if ((*handed)++ == 0) return taken;
    return offline::free_loopback_port();
  };
  Bound bound(32 * GIB, options);
  auto& first = bound.add_worker(root);
  EXPECT_EQ(first.port(), taken);
  // Copied now, because the relaunch replaces the supervisor; afterwards the worker is looked up
  // in the record again instead of through first.
  const pid_t first_supervisor = first.supervisor_pid();

  ASSERT_TRUE(bound.state.wait_ready(bound.state.generation(), 0).ok());
  const auto [port, supervisor, model] = bound.state.with_state([](offline::State& s) {
    return std::make_tuple(s.workers[0]->port(), s.workers[0]->supervisor_pid(), s.workers[0]->model_pid());
  });
  EXPECT_NE(port, taken);
  EXPECT_NE(supervisor, first_supervisor);
  EXPECT_TRUE(gone(first_supervisor)) << "the ended supervisor was reaped";
  EXPECT_FALSE(gone(model));
  const auto log = root.log();
  // The server logs its start before it tries to bind, so the failed launch counts as a start too:
  // two starts, one of them with a failed bind.
  EXPECT_EQ(count_events(log, "bind_failed"), 1u);
  EXPECT_EQ(count_events(log, "start"), 2u);
  // Probes of the taken port were refused without reaching a server, so the log holds just the one
  // that the relaunched server answered.
  ASSERT_EQ(root.requests().size(), 1u);
  EXPECT_EQ(root.requests()[0]["status"], 200);
  ::close(holder);
}

TEST(EngineWorkersTest, ShutdownAndANewOwnerStopTheWorkers) {
  testkit::EngineRoot root;
  Bound bound;
  const pid_t first = bound.add_worker(root).model_pid();
  bound.set(Phase::Ready, "essential-quick");
  const uint64_t g = bound.state.generation();
  bound.state.shutdown();
  EXPECT_TRUE(gone(first));  // shutdown returns once the supervisor reaped it
  // The changed generation makes any setup step still carrying g fail its check after the
  // shutdown.
  EXPECT_NE(bound.state.generation(), g);
  auto s = bound.state.with_state([](offline::State& s) { return s.status; });
  EXPECT_EQ(s.phase, Phase::Off);
  // Shutdown turns the phase off but keeps the chosen pack, unlike the change of owner below,
  // which clears it.
  EXPECT_EQ(s.pack, "essential-quick");

  const pid_t second = bound.add_worker(root).model_pid();
  bound.state.with_state([](offline::State& s) { s.operation = std::make_shared<offline::Operation>(); });
  // Keeps its own share of the operation, so it can still be asked whether it was aborted even if
  // the state drops it with the change of account.
  auto op = bound.state.with_state([](offline::State& s) { return s.operation; });
  // A second initialize is refused while an owner is bound. After the change of account the same
  // call succeeds for the new user, and its second argument becomes keep_ready.
  EXPECT_FALSE(bound.state.initialize(USER, true, *bound.info)) << "bound already";
  bound.state.account_changed(std::string("user-2"));
  EXPECT_TRUE(gone(second)) << "a change of user stops the workers";
  EXPECT_TRUE(op->aborted());
  EXPECT_TRUE(bound.state.initialize("user-2", true, *bound.info));
  s = bound.state.with_state([](offline::State& s) { return s.status; });
  EXPECT_TRUE(s.keep_ready);
  EXPECT_FALSE(s.pack);
  EXPECT_EQ(s.phase, Phase::Off);
}

}  // namespace

namespace {

// The stand-in as the request code of the engine will meet it: replies,
// statuses and delays from its script, a crash on cue, every request logged.
TEST(EngineWorkersTest, TheStandInAnswersCompletionsFromItsScript) {
  testkit::EngineRoot root;
  // One reply per completion, in order. A body given as an object is sent as JSON, and one given
  // as a string as bare text without quotes.
  root.script({{"completions",
                {{{"status", 500}, {"body", {{"error", "boom"}}}},
                 {{"status", 200}, {"delay_ms", 30}, {"body", "plain words"}},
                 {{"crash", true}}}}});
  Bound bound;
  bound.add_worker(root);
  bound.set(Phase::Ready, "essential-quick");
  ASSERT_TRUE(bound.state.wait_ready(bound.state.generation(), 0).ok());
  // Worker endpoints are plain http on the loopback address, so the client has to allow that.
  auto client = common::http::Client::create({.connect_timeout_ms = 2000, .total_timeout_ms = 5000, .https_only = false});
  ASSERT_TRUE(client);
  struct Seen {
    int status = 0;
    std::string body;
    bool failed = false;
  };
  auto post = [&](const nlohmann::json& body) {
    // Held until the lambda returns, so the request counts as active for the whole exchange and is
    // given back even when sending fails. That is why the count is 0 after the crash as well.
    auto ep = bound.state.endpoint(0, "/v1/chat/completions");
    EXPECT_TRUE(ep);
    common::http::Request req;
    req.method = "POST";
    req.url = ep->url();
    req.body = body.dump();
    req.headers.push_back({"Authorization", "Bearer " + ep->key(), true});
    req.headers.push_back({"Content-Type", "application/json"});
    Seen seen;
    common::http::Handlers h;
    h.on_head = [&](const common::http::ResponseHead& head) {
      seen.status = head.status;
      return common::http::Flow::Continue;
    };
    // A body may arrive in several chunks, so they are appended; the first completion is parsed as
    // JSON only after send has returned.
    h.on_body = [&](std::string_view chunk) {
      seen.body.append(chunk);
      return common::http::Flow::Continue;
    };
    // Records a failed exchange, as opposed to an error status: a reply of 500 arrives through the
    // head handler with its body.
    seen.failed = !client->send(req, h).ok();
    return seen;
  };
  const auto first = post({{"messages", {{{"role", "user"}, {"content", "one"}}}}});
  EXPECT_EQ(first.status, 500);
  EXPECT_EQ(nlohmann::json::parse(first.body), (nlohmann::json{{"error", "boom"}}));
  const auto second = post({{"n", 2}});
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "plain words");
  EXPECT_TRUE(post({{"n", 3}}).failed) << "the server crashed before answering";
  EXPECT_EQ(bound.state.active_requests(), 0u);

  const auto requests = root.requests();
  ASSERT_EQ(requests.size(), 4u);  // the readiness probe and three completions
  // Index 0 is the readiness probe, so the completions sit at 1 to 3. The last one is there
  // although it got no answer, which shows that a request is logged before the crash.
  EXPECT_EQ(requests[1]["body"]["messages"][0]["content"], "one");
  EXPECT_EQ(requests[3]["body"]["n"], 3);
  std::optional<std::string> how;
  auto& worker = *bound.state.with_state([](offline::State& s) { return s.workers[0].get(); });
  ASSERT_TRUE(testkit::eventually(
      [&] {
        auto ended = worker.ended();
        // The inner value is empty until there is an ending to report, so both layers are checked
        // before the text is copied out for the comparison below.
        if (ended && ended->has_value()) how = **ended;
        return how.has_value();
      },
      5s));
  EXPECT_EQ(*how, "exit status: 1");  // a model ended by a signal
}

}  // namespace
