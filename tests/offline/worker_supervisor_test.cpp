#include "offline/worker_supervisor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kFlag(offline::worker_supervisor::SUPERVISOR_FLAG);

bool is_pid_line(const std::string& line) {
  return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The supervisor's whole output when it reported a model: one decimal line.
const std::regex kPidOutput(R"(^[0-9]+\n$)");

// Runs the real binary with `words` after the program path. HOME points into
// `home`, so a run that starts the application writes nowhere else.
std::unique_ptr<testkit::ChildProcess> start(const std::vector<std::string>& words,
                                             const testkit::TempDir& home) {
  std::vector<std::string> argv = {testkit::sorvane_binary()};
  argv.insert(argv.end(), words.begin(), words.end());
  testkit::SpawnOptions options;
  options.argv = argv;
  options.env = {{"HOME", home.str()}};
  return testkit::ChildProcess::spawn(options);
}

// True once kill(pid, 0) reports that no such process exists (a zombie still
// counts as existing), or false when the deadline passes first.
bool gone_within(pid_t pid, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A live process whose command line holds `word` as one argument, or -1.
pid_t find_process_with_argument(const std::string& word) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (!is_pid_line(name)) continue;
    const std::string cmdline = slurp(e.path() / "cmdline");
    if (cmdline.find(std::string(1, '\0') + word + '\0') != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

// The one program a supervisor run with HOME = `home` may start.
fs::path server_path(const testkit::TempDir& home) {
  return testkit::data_dir_in(home.path()) / "zoviririz-v1" / "runtime" / "llama-server";
}

// Puts `script` (a shell script) or a copy of `program` there.
void install_server_script(const testkit::TempDir& home, const std::string& script, bool executable = true) {
  testkit::write_file(server_path(home), "#!/bin/sh\n" + script + "\n");
  fs::permissions(server_path(home), executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}
void install_server_program(const testkit::TempDir& home, const fs::path& program) {
  fs::create_directories(server_path(home).parent_path());
  fs::copy_file(program, server_path(home), fs::copy_options::overwrite_existing);
}

// A sleep length no other process on the machine uses, to find the model by.
std::string unique_sleep_seconds() {
  std::random_device rd;
  return "60." + std::to_string(rd() % 1000000000u);
}

struct ExitRow {
  std::string name;
  std::optional<std::string> server;  // the script installed as the root's server (nothing: none)
  std::vector<std::string> words;     // "{server}" stands for its path, "{link}" for a link to it
  bool reports_pid;
  int exit_code;
  bool executable = true;
};

void PrintTo(const ExitRow& row, std::ostream* os) { *os << row.name; }

class SupervisorExitTest : public ::testing::TestWithParam<ExitRow> {};

// The exit code mirrors the model's end; the only output is the pid line, and
// the supervisor's standard input stays open all along, so every end here
// comes from the model or from the supervisor's own failure (a program that
// is not the root's server among them).
TEST_P(SupervisorExitTest, ExitCodeAndOutput) {
  const ExitRow& row = GetParam();
  testkit::TempDir dir;
  if (row.server) install_server_script(dir, *row.server, row.executable);
  fs::create_symlink(server_path(dir), dir.path() / "link");
  std::vector<std::string> words;
  for (auto w : row.words) {
    if (w == "{server}") w = server_path(dir).string();
    if (w == "{link}") w = (dir.path() / "link").string();
    words.push_back(w);
  }

  auto child = start(words, dir);
  const auto status = child->wait_exit(5s);
  ASSERT_TRUE(status.has_value()) << "supervisor still running";
  EXPECT_TRUE(status->exited) << "ended by signal " << status->signal;
  EXPECT_EQ(status->code, row.exit_code);
  EXPECT_EQ(child->stderr_text(), "");
  const std::string out = child->stdout_text();
  if (!row.reports_pid) {
    EXPECT_EQ(out, "");
    return;
  }
  ASSERT_TRUE(std::regex_match(out, kPidOutput)) << out;
  const pid_t model = static_cast<pid_t>(std::stol(out));
  EXPECT_NE(model, child->pid());
  EXPECT_TRUE(gone_within(model, 3s)) << "model " << model << " left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SupervisorExitTest,
    ::testing::Values(
        ExitRow{"nothing_after_flag", "exit 3", {kFlag}, false, 1},
        ExitRow{"model_missing", std::nullopt, {kFlag, "{server}"}, false, 1},
        ExitRow{"model_not_executable", "exit 3", {kFlag, "{server}", "--port", "1"}, false, 1, false},
        // Only the root's own server runs, never a program the caller names.
        ExitRow{"other_program_refused", "exit 3", {kFlag, "/bin/sh", "-c", "exit 3"}, false, 1},
        ExitRow{"program_from_path_refused", "exit 3", {kFlag, "sh", "-c", "exit 3"}, false, 1},
        ExitRow{"server_named_through_a_link", "exit 4", {kFlag, "{link}"}, true, 4},
        ExitRow{"model_exit_code_is_mirrored", "exit 3", {kFlag, "{server}"}, true, 3},
        ExitRow{"model_killed_by_signal", "kill -9 $$", {kFlag, "{server}"}, true, 1},
        // `cat` would wait forever on an inherited pipe.
        ExitRow{"model_stdin_is_null", "cat; exit 7", {kFlag, "{server}"}, true, 7},
        ExitRow{"model_output_discarded", "echo to-stdout; echo to-stderr >&2; exit 0", {kFlag, "{server}"}, true,
                0},
        ExitRow{"model_arguments_kept_in_order",
                R"([ $# -eq 3 ] && [ "$1" = "a b" ] && [ -z "$2" ] && [ "$3" = "--x" ] && exit 5; exit 6)",
                {kFlag, "{server}", "a b", "", "--x"}, true, 5}),
    [](const auto& info) { return info.param.name; });

// Without HOME there is no engine root, so no server it may run.
TEST(SupervisorRootTest, WithoutHomeNothingRuns) {
  testkit::TempDir home;
  install_server_script(home, "exit 3");
  testkit::SpawnOptions options;
  options.argv = {testkit::sorvane_binary(), kFlag, server_path(home).string()};
  options.unset_env = {"HOME"};
  auto child = testkit::ChildProcess::spawn(options);
  const auto status = child->wait_exit(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(child->stdout_text(), "");
}

struct NotSupervisorRow {
  std::string name;
  std::vector<std::string> words;
};

void PrintTo(const NotSupervisorRow& row, std::ostream* os) { *os << row.name; }

class SupervisorFlagTest : public ::testing::TestWithParam<NotSupervisorRow> {};

// Anything but the exact flag in the first position starts the application:
// it writes its log ("[12:00:00.000] [Area] ..." on stderr), which a
// supervisor never does, with no pid line and without mirroring the command's
// exit code 3. The application runs on; it is killed when the child object
// goes.
TEST_P(SupervisorFlagTest, DoesNotSupervise) {
  testkit::TempDir home;
  auto child = start(GetParam().words, home);
  static const std::regex log_line(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[\w+\] )");
  const auto started = child->wait_for_stderr(
      [](const std::string& line) { return std::regex_search(line, log_line); }, 20s);
  EXPECT_TRUE(started) << "the application did not start: " << child->stderr_text();
  if (const auto status = child->wait_exit(0ms)) {
    EXPECT_FALSE(status->exited && status->code == 3);
  }
  EXPECT_FALSE(child->wait_for_stdout(is_pid_line, 0ms).has_value()) << child->stdout_text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SupervisorFlagTest,
    ::testing::Values(
        NotSupervisorRow{"flag_in_second_position", {"foo", kFlag, "/bin/sh", "-c", "exit 3"}},
        NotSupervisorRow{"flag_with_trailing_space", {kFlag + " ", "/bin/sh", "-c", "exit 3"}},
        NotSupervisorRow{"flag_in_other_case", {"--Sorvane-Model-Supervisor", "/bin/sh", "-c", "exit 3"}}),
    [](const auto& info) { return info.param.name; });

// What the model inherited: descriptor number -> what it points at.
std::map<std::string, std::string> open_descriptors(pid_t pid) {
  std::map<std::string, std::string> fds;
  const fs::path dir = fs::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& e : fs::directory_iterator(dir)) {
    std::error_code ec;
    fds[e.path().filename().string()] = fs::read_symlink(e.path(), ec).string();
  }
  return fds;
}

std::set<std::string> thread_names(pid_t pid) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
    std::string comm = slurp(e.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    names.insert(comm);
  }
  return names;
}

bool ignores_sigpipe(pid_t pid) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("SigIgn:")) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGPIPE - 1)) & 1u;
    }
  }
  return false;
}

// The application dropping its worker (or dying) closes the pipe; the model
// must die with the supervisor, and must not have inherited anything of it.
TEST(SupervisorLifetimeTest, ClosingStdinKillsAndReapsTheModel) {
  testkit::TempDir home;
  install_server_program(home, "/bin/sleep");
  // A descriptor the application forgot to mark close-on-exec: the supervisor
  // inherits it, the model must not.
  const int stray = ::open(home.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(stray, 0);
  auto child = start({kFlag, server_path(home).string(), "60"}, home);
  ::close(stray);
  const auto line = child->wait_for_stdout(is_pid_line, 5s);
  ASSERT_TRUE(line.has_value()) << "no pid line; stderr: " << child->stderr_text();
  const pid_t model = static_cast<pid_t>(std::stol(*line));
  ASSERT_EQ(::kill(model, 0), 0) << "model not running";

  const std::map<std::string, std::string> null_streams = {
      {"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}};
  // The model may briefly open files of its own while it starts (sleep reads
  // the locale tables); an inherited descriptor would stay, so wait it out.
  auto fds = open_descriptors(model);
  for (auto until = std::chrono::steady_clock::now() + 2s;
       fds != null_streams && std::chrono::steady_clock::now() < until; fds = open_descriptors(model)) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(fds, null_streams);
  EXPECT_FALSE(ignores_sigpipe(model));
  EXPECT_TRUE(thread_names(child->pid()).contains("model-lifetime"));

  child->close_stdin();
  // The supervisor notices within one 100 ms poll; the deadline leaves room
  // for a loaded test machine.
  const auto status = child->wait_exit(5s);
  ASSERT_TRUE(status.has_value()) << "supervisor still running five seconds after stdin closed";
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(gone_within(model, 2s)) << "model " << model << " outlived its supervisor";
}

// A launcher that gave up before reading the pid line: the failed write must
// neither kill the supervisor by SIGPIPE nor leave the model running.
TEST(SupervisorLifetimeTest, UnreadablePidLineKillsTheModel) {
  const std::string marker = unique_sleep_seconds();
  testkit::TempDir home;
  install_server_program(home, "/bin/sleep");
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);  // nobody will ever read

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string binary = testkit::sorvane_binary();
  std::vector<std::string> words = {binary, kFlag, server_path(home).string(), marker};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  std::vector<std::string> env_words = {"HOME=" + home.str()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("HOME=")) env_words.push_back(*e);
  }
  std::vector<char*> env;
  for (auto& w : env_words) env.push_back(w.data());
  env.push_back(nullptr);
  const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(rc, 0);

  int status = 0;
  const auto until = Clock::now() + 5s;
  pid_t r = 0;
  while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  if (r == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "supervisor still running";
  }
  ASSERT_EQ(r, pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  const pid_t left = find_process_with_argument(marker);
  EXPECT_EQ(left, -1) << "model left running";
  if (left > 0) ::kill(left, SIGKILL);
}

}  // namespace
