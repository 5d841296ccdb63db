// The desktop browser that SORVANE_BROWSER names, as the real program starts
// and ends it: the browser gets a fresh process's signal state and no
// test-control token, and quitting the program ends it even when it does not
// listen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "host/browser_launcher.h"
#include "support/running_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A stand-in browser: writes "<blocked mask> <ignored mask> <token>" (masks in
// hex, from /proc; token "token" or "none") to a file named by its pid, then
// waits. Perl, which leaves the
// signal state it was started with alone; a shell would reset the mask.
constexpr const char* FAKE_BROWSER = R"(#!/usr/bin/perl
open(my $s, '<', '/proc/self/status') or die;
my ($blk, $ign) = ('', '');
while (<$s>) { $blk = $1 if /^SigBlk:\s*(\S+)/; $ign = $1 if /^SigIgn:\s*(\S+)/; }
my $dir = $ENV{FAKE_BROWSER_DIR};
open(my $o, '>', "$dir/$$.tmp") or die;
my $tok = exists $ENV{SORVANE_TEST_CONTROL_TOKEN} ? 'token' : 'none';
print $o "$blk $ign $tok\n";
close $o;
rename("$dir/$$.tmp", "$dir/$$");
$SIG{TERM} = 'IGNORE' if $ENV{FAKE_BROWSER_IGNORES_TERM};
sleep 60;
)";

struct Started {
  pid_t pid;
  uint64_t blocked;
  uint64_t ignored;
  bool has_token;
};

std::vector<Started> started_browsers(const fs::path& dir) {
  std::vector<Started> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".tmp")) continue;
    std::istringstream in(testkit::read_file(e.path()));
    std::string blocked, ignored, token;
    in >> blocked >> ignored >> token;
    out.push_back({static_cast<pid_t>(std::stol(name)), std::stoull(blocked, nullptr, 16),
                   std::stoull(ignored, nullptr, 16), token != "none"});
  }
  return out;
}

bool gone_within(pid_t pid, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

constexpr uint64_t bit(int signal) { return uint64_t{1} << (signal - 1); }

TEST(BrowserLauncherTest, BrowsersStartWithAFreshSignalStateWithoutTheTokenAndEndWithTheProgram) {
  struct Row {
    const char* name;
    bool ignores_sigterm;
  };
  // A browser that ignores SIGTERM is killed after the quit budget: the
  // shipped 3 s, shortened for this run so that the test need not wait it out.
  EXPECT_EQ(host::BrowserLaunchOptions{}.quit_budget, 3s);
  for (const Row& row : {Row{"browser that quits on SIGTERM", false}, Row{"browser that ignores SIGTERM", true}}) {
    SCOPED_TRACE(row.name);
    testkit::TempDir dir;
    const fs::path program = dir.path() / "browser";
    const fs::path seen = dir.path() / "seen";
    testkit::write_file(program, FAKE_BROWSER);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    fs::create_directories(seen);

    testkit::RunningApp app({.env = {{"SORVANE_BROWSER", program.string()},
                                     {"FAKE_BROWSER_DIR", seen.string()},
                                     {"FAKE_BROWSER_IGNORES_TERM", row.ignores_sigterm ? "1" : ""},
                                     {"SORVANE_TEST_BROWSER_QUIT_MS", "300"}}});
    // One browser per shown window: "main" and "visualizer".
    std::vector<Started> browsers;
    for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      browsers = started_browsers(seen);
      if (browsers.size() == 2) break;
    }
    ASSERT_EQ(browsers.size(), 2u);
    for (const auto& b : browsers) {
      EXPECT_EQ(b.blocked & (bit(SIGINT) | bit(SIGTERM)), 0u) << "browser " << b.pid << " has SIGINT or SIGTERM blocked";
      EXPECT_EQ(b.ignored & bit(SIGPIPE), 0u) << "browser " << b.pid << " ignores SIGPIPE";
      EXPECT_FALSE(b.has_token) << "browser " << b.pid << " was handed SORVANE_TEST_CONTROL_TOKEN";
    }

    const auto quit_at = Clock::now();
    const auto status = app.quit();
    EXPECT_TRUE(status) << "the program did not end within 10 s of SIGTERM";
    if (status) {
      EXPECT_TRUE(status->exited);
      EXPECT_EQ(status->code, 0);
      EXPECT_LT(Clock::now() - quit_at, 6s);
    }
    for (const auto& b : browsers) {
      EXPECT_TRUE(gone_within(b.pid, 2s)) << "browser " << b.pid << " outlived the program";
      if (::kill(b.pid, 0) == 0) ::kill(b.pid, SIGKILL);
    }
  }
}

}  // namespace

namespace {

// A stand-in browser that writes its arguments, one a line, to
// $FAKE_BROWSER_DIR/<pid>, then waits, ignoring SIGTERM.
constexpr const char* ARGS_BROWSER = R"(#!/usr/bin/perl
my $dir = $ENV{FAKE_BROWSER_DIR};
open(my $o, '>', "$dir/$$.tmp") or die;
print $o join("\n", @ARGV), "\n";
close $o;
rename("$dir/$$.tmp", "$dir/$$");
$SIG{TERM} = 'IGNORE';
sleep 60;
)";

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(BrowserLauncherTest, TheBrowserOpensAPrivateRedirectFileAndNeverSeesTheAddress) {
  testkit::TempDir dir;
  const fs::path program = dir.path() / "browser";
  const fs::path seen = dir.path() / "seen";
  const fs::path folder = dir.path() / "run";
  testkit::write_file(program, ARGS_BROWSER);
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  fs::create_directories(seen);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ::setenv("FAKE_BROWSER_DIR", seen.c_str(), 1);

  const std::string url = "http://127.0.0.1:4000/index.html?label=main&t=0123456789abcdef0123456789abcdef";
  // A short quit budget: the browser ignores SIGTERM, so quitting waits the budget, then kills it.
  auto launcher = host::BrowserLauncher::chromium({.program = program.string(), .quit_budget = 50ms, .folder = folder});
  launcher->open("main", url);
  launcher->open("main", url);  // once per window

  std::vector<std::string> args;
  for (const auto until = Clock::now() + 10s; Clock::now() < until && args.empty(); std::this_thread::sleep_for(5ms)) {
    for (const auto& e : fs::directory_iterator(seen)) {
      if (e.path().extension() == ".tmp") continue;
      std::istringstream in(testkit::read_file(e.path()));
      for (std::string line; std::getline(in, line);) args.push_back(line);
    }
  }
  ASSERT_FALSE(args.empty());
  std::string app;
  for (const auto& a : args) {
    EXPECT_EQ(a.find("0123456789abcdef"), std::string::npos) << a;
    if (a.rfind("--app=", 0) == 0) app = a.substr(6);
  }
  ASSERT_EQ(app.rfind("file://" + folder.string() + "/main-", 0), 0u) << app;
  const fs::path file = app.substr(7);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_NE(testkit::read_file(file).find("url=http://127.0.0.1:4000/index.html?label=main&amp;t=0123456789abcdef"),
            std::string::npos);

  const auto quit_at = Clock::now();
  launcher->close_all();
  EXPECT_LT(Clock::now() - quit_at, 1s);
  EXPECT_FALSE(fs::exists(file));
  ::unsetenv("FAKE_BROWSER_DIR");
}

TEST(BrowserLauncherTest, TheRedirectFolderIsOursAlone) {
  testkit::TempDir dir;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string restore = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);

  auto made = host::redirect_folder();
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, dir.path() / "sorvane");
  EXPECT_EQ(mode_of(*made), 0700u);
  // Opened up by someone: closed again.
  ASSERT_EQ(::chmod(made->c_str(), 0755), 0);
  ASSERT_TRUE(host::redirect_folder());
  EXPECT_EQ(mode_of(*made), 0700u);
  // A link in its place is not followed.
  fs::remove(*made);
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_symlink(dir.path() / "elsewhere", *made);
  EXPECT_FALSE(host::redirect_folder());

  // Without a runtime directory: a folder in /tmp named for the user.
  ::unsetenv("XDG_RUNTIME_DIR");
  auto fallback = host::redirect_folder();
  ASSERT_TRUE(fallback) << fallback.error().message;
  EXPECT_EQ(*fallback, fs::path("/tmp") / ("sorvane-" + std::to_string(::geteuid())));
  EXPECT_EQ(mode_of(*fallback), 0700u);
  if (!restore.empty()) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

}  // namespace
