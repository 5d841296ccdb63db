// Workers launched through the real supervisor with the model-server
// stand-in as the root's llama-server.
#include "offline/server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include "support/eventually.h"
#include "support/model_server.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads until the stream ends instead of asking for a size first, because files under /proc report
// a size of zero. NUL bytes are kept, so the NUL-separated cmdline and environ files come back
// whole. A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Signal 0 delivers nothing and just checks that the pid exists. A zombie still exists, so a true
// result also means that somebody has reaped the process. A refusal for lack of permission (EPERM)
// counts as still there.
bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Gone, or a zombie nobody has reaped yet (an orphan waits for the init
// process, which in a container may never come).
bool ended(pid_t pid) {
  if (gone(pid)) return true;
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("State:")) return line.find('Z') != std::string::npos;
  }
  // The process vanished between the check above and the open, so there was no State line to read:
  // that counts as ended.
  return true;
}

// What the process's descriptors point at ("pipe:[123]", "/dev/null", ...).
std::vector<std::string> descriptor_targets(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened yields an empty range instead of
  // an exception, which covers a process that has already ended.
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    out.push_back(fs::read_symlink(e.path(), ec).string());
  }
  return out;
}

TEST(LaunchTest, PidLines) {
  struct Row {
    std::string line;
    std::optional<uint32_t> pid;
  };
  // 4294967295 is the largest value of a uint32_t and must parse; 4294967296 is one more and must
  // be refused, not wrapped round to 0. Blanks around the number and a single plus sign are
  // accepted, while a minus sign, trailing letters or a second number void the whole line.
  const Row rows[] = {
      {"4321\n", 4321},       {"  4321 \n", 4321},  {"+4321\n", 4321},         {"4294967295\n", 4294967295u},
      {"", std::nullopt},     {"\n", std::nullopt}, {"-4321\n", std::nullopt}, {"4321abc\n", std::nullopt},
      {"4294967296\n", std::nullopt}, {"+\n", std::nullopt}, {"++1\n", std::nullopt}, {"12 34\n", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(offline::parse_pid_line(row.line), row.pid) << "[" << row.line << "]";
}

TEST(LaunchTest, KeysAreFreshHexadecimal) {
  const std::regex hex("^[0-9a-f]{32}$");
  std::set<std::string> seen;
  // Thirty-two hexadecimal digits are 128 bits, so two equal keys among fifty would mean a broken
  // source of randomness and not bad luck. The set drops duplicates, which is why its size is
  // compared at the end.
  for (int i = 0; i < 50; ++i) {
    auto key = offline::make_api_key();
    ASSERT_TRUE(key);
    EXPECT_TRUE(std::regex_match(*key, hex)) << *key;
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// The server gets exactly its option list, and the key only through its
// environment: neither command line holds it.
TEST(LaunchTest, TheServerGetsItsOptionsAndTheKeyOffTheCommandLine) {
  testkit::EngineRoot engine;
  const auto model = engine.model("speech-small");
  const auto projector = engine.model("projector-small");
  auto server = offline::launch(engine.launch_options(), engine.runtime(), model, projector);
  ASSERT_TRUE(server) << server.error().message;
  auto& s = **server;
  ASSERT_TRUE(testkit::eventually([&] { return engine.log().size() >= 2; }, 5s));  // started and listening

  const auto start = engine.log()[0];
  EXPECT_EQ(start["event"], "start");
  EXPECT_EQ(start["pid"], s.model_pid());
  EXPECT_TRUE(start["key_in_environment"]);
  // The expected list comes from the same function that the launch code offers, filled with the
  // port this launch chose. The comparison therefore proves that the list arrives complete and in
  // order; the check of --mmproj pins one entry independently, with a single argument after it.
  std::vector<std::string> expected = offline::server_arguments(s.port(), model, projector);
  EXPECT_EQ(start["argv"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(expected.end()[-2], "--mmproj");
  EXPECT_EQ(engine.log()[1]["event"], "listening");

  for (pid_t pid : {s.supervisor_pid(), s.model_pid()}) {
    const std::string cmdline = slurp(fs::path("/proc") / std::to_string(pid) / "cmdline");
    // This also guards the two checks below: an empty read of cmdline would satisfy them without
    // proving anything.
    EXPECT_NE(cmdline.find("--port"), std::string::npos) << pid;
    EXPECT_EQ(cmdline.find(s.api_key()), std::string::npos) << "the key is on the command line of " << pid;
    EXPECT_EQ(cmdline.find("--api-key"), std::string::npos);
    EXPECT_NE(slurp(fs::path("/proc") / std::to_string(pid) / "environ").find("LLAMA_API_KEY=" + s.api_key()),
              std::string::npos);
  }
  EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(s.model_pid()) / "cwd"), engine.runtime());

  // Both pids are copied out first, because s refers to the object that reset() destroys.
  const pid_t supervisor = s.supervisor_pid();
  const pid_t model_pid = s.model_pid();
  server->reset();  // returns once the supervisor has ended
  // Checked without polling, since reset() has waited for the supervisor; a zombie would fail here
  // too. The model gets two more seconds to disappear.
  EXPECT_TRUE(gone(supervisor));
  EXPECT_TRUE(testkit::eventually([&] { return gone(model_pid); }, 2s));
}

TEST(LaunchTest, FailedLaunchesLeaveNoProcess) {
  struct Row {
    std::string name;
    std::function<void(const testkit::EngineRoot&)> arrange;
    std::string message;
  };
  // The first two rows leave a runtime folder without a usable server and expect the general
  // sentence. The third has no folder to start in and fails with the system's own error text, as
  // the missing executable below does.
  const std::vector<Row> rows = {
      {"server not executable",
       [](const testkit::EngineRoot& e) { fs::permissions(e.runtime() / "llama-server", fs::perms::owner_read); },
       std::string(offline::COULD_NOT_START_TEXT)},
      {"no server", [](const testkit::EngineRoot& e) { fs::remove(e.runtime() / "llama-server"); },
       std::string(offline::COULD_NOT_START_TEXT)},
      {"no runtime folder", [](const testkit::EngineRoot& e) { fs::remove_all(e.runtime()); },
       std::string(offline::START_FAILED_PREFIX) + "No such file or directory"},
  };
  for (const auto& row : rows) {
    testkit::EngineRoot engine;
    // Runs after the root has been set up and before the launch, so the launch meets the damaged
    // folder.
    row.arrange(engine);
    auto server = offline::launch(engine.launch_options(), engine.runtime(), engine.model("speech-small"), {});
    ASSERT_FALSE(server) << row.name;
    EXPECT_EQ(server.error().message, row.message) << row.name;
  }
  // No executable of that name at all.
  testkit::EngineRoot engine;
  auto server = offline::launch({.executable = "/nonexistent/sorvane"}, engine.runtime(), engine.model("m"), {});
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message, std::string(offline::START_FAILED_PREFIX) + "No such file or directory");
}

// A second worker's processes hold nothing of the first one's pipe: dropping
// the first still ends it at once.
TEST(LaunchTest, ASecondSupervisorDoesNotHoldTheFirstOnesInput) {
  testkit::EngineRoot engine;
  auto first = offline::launch(engine.launch_options(), engine.runtime(), engine.model("a"), {});
  ASSERT_TRUE(first) << first.error().message;
  auto second = offline::launch(engine.launch_options(), engine.runtime(), engine.model("b"), {});
  ASSERT_TRUE(second) << second.error().message;

  // The link reads "pipe:[inode]", and both ends of one pipe show the same inode. Comparing these
  // texts therefore finds a copy of the writing end as well as of the reading end; a stray writing
  // end would keep the first supervisor from seeing the end of its input.
  const std::string first_input =
      fs::read_symlink(fs::path("/proc") / std::to_string((*first)->supervisor_pid()) / "fd" / "0").string();
  ASSERT_TRUE(first_input.starts_with("pipe:")) << first_input;
  for (pid_t pid : {(*second)->supervisor_pid(), (*second)->model_pid()}) {
    for (const auto& target : descriptor_targets(pid)) EXPECT_NE(target, first_input) << "held by " << pid;
  }
  const pid_t model = (*first)->model_pid();
  // reset() blocks until the supervisor has ended, so it runs on another thread, where the wait
  // below can put a limit on it.
  auto dropped = std::async(std::launch::async, [&] { first->reset(); });
  ASSERT_EQ(dropped.wait_for(5s), std::future_status::ready) << "the first supervisor never saw its input end";
  EXPECT_TRUE(testkit::eventually([&] { return gone(model); }, 2s));
  // There are two layers: the outer result says whether the question could be answered, and the
  // inner optional stays empty while the worker is running.
  auto ended = (*second)->ended();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->has_value()) << "the second worker ended with the first";
}

// The parent of a worker dies without dropping it: the worker goes with it.
TEST(LaunchTest, KillingTheParentEndsTheWorker) {
  testkit::EngineRoot engine;
  const auto model = engine.model("speech-small");
  testkit::SpawnOptions options;
  options.argv = {SORVANE_ENGINE_LAUNCHER, testkit::sorvane_binary(), engine.runtime().string(), model.string()};
  auto parent = testkit::ChildProcess::spawn(options);
  // The launcher prints the two pids on one line once its worker is up: supervisor first, then
  // model.
  auto line = parent->wait_for_stdout([](const std::string& l) { return !l.empty(); }, 10s);
  ASSERT_TRUE(line) << parent->stderr_text();
  pid_t supervisor = 0, model_pid = 0;
  ASSERT_EQ(std::sscanf(line->c_str(), "%d %d", &supervisor, &model_pid), 2);
  // The model must be alive before the kill, otherwise its absence afterwards would prove nothing.
  ASSERT_FALSE(gone(model_pid));
  // SIGKILL cannot be caught, so no destructor or exit handler of the parent gets to stop the
  // worker.
  parent->send_signal(SIGKILL);
  ASSERT_TRUE(parent->wait_exit(5s));
  // The model is reaped by its supervisor; the supervisor, an orphan now, by
  // whoever adopted it.
  EXPECT_TRUE(testkit::eventually([&] { return gone(model_pid); }, 5s)) << "model outlived its application";
  EXPECT_TRUE(testkit::eventually([&] { return ended(supervisor); }, 5s)) << "supervisor outlived its application";
}

// A server that ends by itself: its supervisor mirrors the exit code, and
// the worker says so without waiting.
TEST(LaunchTest, TheServersExitCodeIsMirrored) {
  testkit::EngineRoot engine;
  engine.script({{"start_exit_code", 3}});
  auto server = offline::launch(engine.launch_options(), engine.runtime(), engine.model("m"), {});
  ASSERT_TRUE(server) << server.error().message;
  std::optional<std::string> how;
  // The launch succeeds even though the server exits with code 3, so the end is found by polling.
  // The text is copied out in the same call that sees it.
  ASSERT_TRUE(testkit::eventually(
      [&] {
        auto ended = (*server)->ended();
        if (ended && ended->has_value()) how = **ended;
        return how.has_value();
      },
      5s));
  EXPECT_EQ(*how, "exit status: 3");
}

}  // namespace
