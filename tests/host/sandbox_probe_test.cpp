// The sandbox check the native windows wait for: what bubblewrap's run says,
// turned into "can start" or the reason it cannot, with no child left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "host/sandbox_probe.h"

namespace {

namespace fs = std::filesystem;

// A stand-in for bubblewrap: checks it was handed the sandbox's shape, then
// does what the case says. Its mask is checked too: the program blocks its
// termination signals, and bubblewrap must start with none blocked. (Perl,
// which leaves the signal state it was started with alone.)
fs::path stand_in(const fs::path& dir, const std::string& name, const std::string& then) {
  const fs::path path = dir / name;
  std::ofstream(path) << "#!/usr/bin/perl\n"
                         "open(my $s, '<', '/proc/self/status') or die;\n"
                         "while (<$s>) { if (/^SigBlk:\\s*(\\S+)/ && hex($1)) { print STDERR \"signals blocked\\n\"; exit 3; } }\n"
                         "if (\"@ARGV\" ne '--ro-bind / / --unshare-all --die-with-parent true') {\n"
                         "  print STDERR \"wrong arguments: @ARGV\\n\"; exit 2;\n"
                         "}\n"
                      << then << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(SandboxProbeTest, SaysWhetherBubblewrapRunsAndWhyNot) {
  const fs::path dir = fs::temp_directory_path() / ("sorvane-probe-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // As the program runs it: termination signals blocked.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  struct Case {
    std::string program;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {stand_in(dir, "runs", "exit 0;"), std::nullopt},
      {stand_in(dir, "refuses", "print STDERR \"bwrap: No permissions to create new namespace\\n\"; exit 1;"),
       "bubblewrap refused: bwrap: No permissions to create new namespace"},
      {stand_in(dir, "dies-quietly", "kill 'KILL', $$;"), "bubblewrap refused"},
      {(dir / "missing").string(), "bubblewrap (" + (dir / "missing").string() + ") is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    host::SandboxProbe probe(c.program);
    EXPECT_EQ(probe.done(), c.refusal);
    EXPECT_EQ(probe.done(), c.refusal);  // asked again: the same answer, no second wait
  }
  // One never asked: it is waited for as it goes.
  { host::SandboxProbe unasked(stand_in(dir, "slow", "select(undef, undef, undef, 0.2);").string()); }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  fs::remove_all(dir);
}

}  // namespace
