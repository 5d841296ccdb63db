#include "shell/sandbox_migration.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "shell/home_tree.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace migration = shell::sandbox_migration;

constexpr const char* kId = "com.tenwick.sorvane";

// Short names for the folders of one HOME, longest first so that S wins over C.
// S: the sandboxed source, C: the container folder holding it, T: the target
// (the data folder), A: the folder holding the target.
const shelltest::HomeTree& tree() {
  static const shelltest::HomeTree labels({
      {"S", std::string("Library/Containers/") + kId + "/Data/Library/Application Support/" + kId},
      {"C", std::string("Library/Containers/") + kId + "/Data/Library/Application Support"},
      {"T", ".local/share/sorvane"},
      {"A", ".local/share"},
  });
  return labels;
}

fs::path at(const fs::path& home, const std::string& label) { return tree().at(home, label); }
std::vector<std::string> snapshot(const fs::path& home) { return tree().snapshot(home); }
using shelltest::sorted;

// Arrange helpers; `label` uses the short names above.
void file(const fs::path& home, const std::string& label, const std::string& text, mode_t mode) {
  tree().file(home, label, text, mode);
}
void folder(const fs::path& home, const std::string& label) { tree().folder(home, label); }
void make_link(const fs::path& home, const std::string& label, const fs::path& to) {
  tree().make_link(home, label, to);
}
void fifo(const fs::path& home, const std::string& label) {
  const fs::path p = at(home, label);
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p << ": " << std::strerror(errno);
}
// Bound at a short path and renamed into place: socket paths are limited to
// about 100 bytes and the container path is longer.
void unix_socket(const fs::path& home, const std::string& label) {
  const fs::path short_path = home / "s";
  const fs::path p = at(home, label);
  fs::create_directories(p.parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(short_path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, short_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
  fs::rename(short_path, p);
}

// "{S}" and "{T}" in expected messages stand for the absolute paths.
std::string expand(const fs::path& home, const std::string& text) { return tree().expand(home, text); }
std::vector<std::string> expand_all(const fs::path& home, const std::vector<std::string>& v) {
  return tree().expand_all(home, v);
}

using Output = shelltest::MigrationOutput;
Output capture(const std::function<void()>& body) { return shelltest::capture_migration(body); }

common::Status failing_rename(const fs::path&, const fs::path&) {
  return common::Error("io_error", "forced: cross-device link");
}

class SandboxMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_umask_ = ::umask(022); }
  void TearDown() override { ::umask(saved_umask_); }

  Output run_in(const fs::path& home, bool rename_fails) {
    home_env_.set(home.string());
    migration::RunOptions options;
    if (rename_fails) options.rename_source = failing_rename;
    return capture([&] { migration::run_with(kId, options); });
  }

  testkit::ScopedEnv home_env_{"HOME"};
  mode_t saved_umask_ = 022;
};

// What a finished migration leaves in the target.
const std::string kDone = "T/.sandbox-migration-done file 600 ";

const std::string kStale = std::string("A/") + kId + ".migrating-2147483647";  // no such pid
const std::string kLive = std::string("A/") + kId + ".migrating-1";            // init always runs

struct Row {
  std::string name;
  std::function<void(const fs::path& home)> arrange;
  bool home_unset = false;
  bool rename_fails = false;          // drives the copy path
  std::vector<std::string> tree = {};  // snapshot() after the run
  std::vector<std::string> out = {};   // stdout messages, in any order
  std::vector<std::string> err = {};   // stderr messages
};

TEST_F(SandboxMigrationTest, MovesOrLeavesTheHomeTree) {
  const std::string moved = "moved sandboxed data to {T}";
  const std::vector<Row> rows = {
      {.name = "home_unset_touches_nothing",
       .arrange = [](auto& h) { file(h, "S/a.txt", "a", 0644); },
       .home_unset = true,
       .tree = {"S/a.txt file 644 a"}},
      {.name = "fresh_install_creates_nothing",
       .arrange = [](auto&) {},
       .tree = {}},
      // An earlier start did not finish, and the program has written its own
      // files since (or the earlier migration's marker was lost, and meetings
      // were deleted since): nothing of the old data is merged in, which could
      // bring back what the user deleted; the old data stays where it is.
      {.name = "unfinished_target_that_holds_data_is_left_alone",
       .arrange = [](auto& h) {
         file(h, "T/new.txt", "new", 0644);
         file(h, "T/same.txt", "mine", 0600);
         file(h, "T/sub/kept.txt", "kept", 0644);
         file(h, "S/old.txt", "old", 0644);
         file(h, "S/same.txt", "theirs", 0644);
         file(h, "S/sub/added.txt", "added", 0644);
       },
       .tree = {"S/old.txt file 644 old", "S/same.txt file 644 theirs", "S/sub/added.txt file 644 added",
                "T/new.txt file 644 new", "T/same.txt file 600 mine", "T/sub/kept.txt file 644 kept", kDone},
       .err = {"the data folder {T} already holds data; the old sandboxed data stays in {S}"}},
      {.name = "empty_target_takes_the_old_data",
       .arrange = [](auto& h) {
         folder(h, "T");
         file(h, "S/old.txt", "old", 0644);
         file(h, "S/sub/added.txt", "added", 0644);
       },
       .tree = {"S/old.txt file 644 old", "S/sub/added.txt file 644 added", "T/old.txt file 644 old",
                "T/sub/added.txt file 644 added", kDone},
       .out = {moved}},
      {.name = "finished_target_is_left_alone",
       .arrange = [](auto& h) {
         file(h, "T/.sandbox-migration-done", "", 0600);
         file(h, "S/old.txt", "old", 0644);
       },
       .tree = {"S/old.txt file 644 old", kDone}},
      {.name = "target_present_as_link_to_folder",
       .arrange = [](auto& h) {
         folder(h, "elsewhere");
         make_link(h, "T", h / "elsewhere");
         file(h, "S/old.txt", "old", 0644);
       },
       .tree = {"S/old.txt file 644 old", "T -> ~/elsewhere", "elsewhere/"}},
      {.name = "source_is_a_file_not_a_folder",
       .arrange = [](auto& h) { file(h, "S", "not a folder", 0644); },
       .tree = {"S file 644 not a folder"}},
      {.name = "rename_moves_nested_tree",
       .arrange = [](auto& h) {
         file(h, "S/settings.json", "{}", 0600);
         file(h, "S/history/2024/a.wav", "RIFF", 0644);
         folder(h, "S/empty");
       },
       .tree = {"C/", "T/empty/", "T/history/2024/a.wav file 644 RIFF", "T/settings.json file 600 {}", kDone},
       .out = {moved}},
      {.name = "rename_moves_empty_source",
       .arrange = [](auto& h) { folder(h, "S"); },
       .tree = {"C/", kDone},
       .out = {moved}},
      {.name = "rename_moves_the_source_link_itself",
       .arrange = [](auto& h) {
         file(h, "real/a.txt", "a", 0644);
         make_link(h, "S", h / "real");
       },
       .tree = {"C/", "T -> ~/real", "real/.sandbox-migration-done file 600 ", "real/a.txt file 644 a"},
       .out = {moved}},
      {.name = "copy_keeps_modes_and_follows_links",
       .arrange = [](auto& h) {
         file(h, "S/run.sh", "#!/bin/sh", 0755);
         file(h, "S/secret", "key", 0600);
         file(h, "S/sub/c.txt", "c", 0640);
         make_link(h, "S/link", "sub/c.txt");
         file(h, "outside.txt", "far", 0444);
         make_link(h, "S/far", h / "outside.txt");
         folder(h, "S/empty");
       },
       .rename_fails = true,
       .tree = {"S/empty/", "S/far -> ~/outside.txt", "S/link -> sub/c.txt", "S/run.sh file 755 #!/bin/sh",
                "S/secret file 600 key", "S/sub/c.txt file 640 c", "T/empty/", "T/far file 444 far",
                "T/link file 640 c", "T/run.sh file 755 #!/bin/sh", "T/secret file 600 key",
                "T/sub/c.txt file 640 c", "outside.txt file 444 far", kDone},
       .out = {moved}},
      {.name = "copy_skips_special_files",
       .arrange = [](auto& h) {
         file(h, "S/a.txt", "a", 0644);
         fifo(h, "S/pipe");
         unix_socket(h, "S/sub/sock");
         make_link(h, "S/pipe-link", "pipe");  // would block an open(2) if followed blindly
       },
       .rename_fails = true,
       .tree = {"S/a.txt file 644 a", "S/pipe fifo", "S/pipe-link -> pipe", "S/sub/sock socket",
                "T/a.txt file 644 a", "T/sub/", kDone},
       .out = {"skipped special file {S}/pipe", "skipped special file {S}/pipe-link",
               "skipped special file {S}/sub/sock", moved}},
      {.name = "copy_of_empty_source",
       .arrange = [](auto& h) { folder(h, "S"); },
       .rename_fails = true,
       .tree = {"S/", kDone},
       .out = {moved}},
      {.name = "copy_removes_stale_temporary_copy",
       .arrange = [](auto& h) {
         file(h, kStale + "/half.txt", "half", 0644);
         file(h, "S/a.txt", "a", 0644);
       },
       .rename_fails = true,
       .tree = {"S/a.txt file 644 a", "T/a.txt file 644 a", kDone},
       .out = {moved}},
      {.name = "copy_leaves_temporary_copy_of_running_process",
       .arrange = [](auto& h) {
         file(h, kLive + "/half.txt", "half", 0644);
         file(h, "S/a.txt", "a", 0644);
       },
       .rename_fails = true,
       .tree = {kLive + "/half.txt file 644 half", "S/a.txt file 644 a", "T/a.txt file 644 a", kDone},
       .out = {moved}},
      {.name = "copy_skips_dangling_link",
       .arrange = [](auto& h) {
         file(h, "S/a.txt", "a", 0644);
         file(h, "S/sub/b.txt", "b", 0644);
         make_link(h, "S/sub/gone", "missing.txt");
         make_link(h, "S/loop", "loop");
       },
       .rename_fails = true,
       .tree = {"S/a.txt file 644 a", "S/loop -> loop", "S/sub/b.txt file 644 b", "S/sub/gone -> missing.txt",
                "T/a.txt file 644 a", "T/sub/b.txt file 644 b", kDone},
       .out = {"skipped dangling link {S}/sub/gone", "skipped dangling link {S}/loop", moved}},
      {.name = "copy_skips_link_to_folder",
       .arrange = [](auto& h) {
         file(h, "S/sub/b.txt", "b", 0644);
         make_link(h, "S/dir-link", "sub");
         make_link(h, "S/sub/up", "..");  // followed, it would copy forever
       },
       .rename_fails = true,
       .tree = {"S/dir-link -> sub", "S/sub/b.txt file 644 b", "S/sub/up -> ..", "T/sub/b.txt file 644 b", kDone},
       .out = {"skipped link to folder {S}/dir-link", "skipped link to folder {S}/sub/up", moved}},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testkit::TempDir home;
    row.arrange(home.path());
    if (HasFatalFailure()) return;
    Output output;
    if (row.home_unset) {
      ::unsetenv("HOME");
      output = capture([] { migration::run_with(kId, {.rename_source = failing_rename}); });
    } else {
      output = run_in(home.path(), row.rename_fails);
    }
    EXPECT_EQ(snapshot(home.path()), sorted(row.tree));
    EXPECT_EQ(sorted(output.out), sorted(expand_all(home.path(), row.out)));
    EXPECT_EQ(output.err, expand_all(home.path(), row.err));
  }
}

// A copy that fails leaves no target and no temporary folder. The program
// then starts without the old data and its first settings write creates the
// target folder; from then on the old data is not merged in (the user's new
// data is never mixed with it), and it stays where it was.
TEST_F(SandboxMigrationTest, AFailedCopyIsNotMergedIntoTheTargetTheProgramCreatedSince) {
  testkit::TempDir home;
  const fs::path h = home.path();
  file(h, "S/a.txt", "a", 0644);
  file(h, "S/settings.json", "{\"old\":true}", 0600);
  file(h, "S/sub/b.txt", "b", 0640);

  home_env_.set(h.string());
  migration::RunOptions failing{.rename_source = failing_rename,
                                .copy_file = [](const fs::path& from, const fs::path&) -> common::Status {
                                  return common::Error("io_error", from.string() + ": Input/output error");
                                }};
  Output first = capture([&] { migration::run_with(kId, failing); });
  EXPECT_TRUE(first.out.empty());
  ASSERT_EQ(first.err.size(), 1u);
  EXPECT_TRUE(first.err[0].starts_with("could not move sandboxed data: ")) << first.err[0];
  EXPECT_EQ(snapshot(h), sorted({"A/", "S/a.txt file 644 a", "S/settings.json file 600 {\"old\":true}",
                                 "S/sub/b.txt file 640 b"}));

  file(h, "T/settings.json", "{\"new\":true}", 0600);  // the program's first save
  Output second = run_in(h, /*rename_fails=*/false);
  EXPECT_TRUE(second.out.empty());
  EXPECT_EQ(second.err, std::vector<std::string>{expand(h, "the data folder {T} already holds data; the old sandboxed data stays in {S}")});
  const std::vector<std::string> done = {"S/a.txt file 644 a", "S/settings.json file 600 {\"old\":true}",
                                         "S/sub/b.txt file 640 b", "T/settings.json file 600 {\"new\":true}", kDone};
  EXPECT_EQ(snapshot(h), sorted(done));

  Output third = run_in(h, /*rename_fails=*/false);  // finished: nothing more happens
  EXPECT_TRUE(third.out.empty() && third.err.empty());
  EXPECT_EQ(snapshot(h), sorted(done));
}

struct RetryRow {
  std::string name;
  bool needs_unprivileged;  // file modes do not stop root from reading
  std::function<void(const fs::path& home)> arrange;
  std::function<void(const fs::path& home)> repair;
  std::string error;
};

void PrintTo(const RetryRow& row, std::ostream* os) { *os << row.name; }

class SandboxMigrationRetryTest : public SandboxMigrationTest,
                                  public ::testing::WithParamInterface<RetryRow> {};

// A failed copy must leave the target absent (so the next start retries) and
// no temporary folder behind; once the cause is gone the next run completes.
TEST_P(SandboxMigrationRetryTest, FailedCopyLeavesNothingAndTheNextStartRetries) {
  const RetryRow& row = GetParam();
  if (row.needs_unprivileged && ::geteuid() == 0) GTEST_SKIP() << "root reads files of any mode";
  testkit::TempDir home;
  const fs::path h = home.path();
  file(h, "S/a.txt", "a", 0644);
  file(h, "S/sub/b.txt", "b", 0640);
  row.arrange(h);
  const auto before = snapshot(h);

  Output first = run_in(h, /*rename_fails=*/true);
  EXPECT_TRUE(first.out.empty());
  EXPECT_EQ(first.err, std::vector<std::string>{expand(h, row.error)});
  // The source is untouched; of the target side only its (empty) parent exists.
  std::vector<std::string> want = before;
  want.push_back("A/");
  EXPECT_EQ(snapshot(h), sorted(want));

  row.repair(h);
  Output second = run_in(h, /*rename_fails=*/true);
  EXPECT_EQ(second.out, std::vector<std::string>{expand(h, "moved sandboxed data to {T}")});
  EXPECT_TRUE(second.err.empty());
  EXPECT_EQ(snapshot(h), sorted({"S/a.txt file 644 a", "S/sub/b.txt file 640 b",
                                 "T/a.txt file 644 a", "T/sub/b.txt file 640 b", kDone}));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SandboxMigrationRetryTest,
    ::testing::Values(
        RetryRow{.name = "unreadable_file",
                 .needs_unprivileged = true,
                 .arrange = [](auto& h) { file(h, "S/sub/locked", "x", 0000); },
                 .repair = [](auto& h) { fs::remove(at(h, "S/sub/locked")); },
                 .error = "could not move sandboxed data: {S}/sub/locked: Permission denied"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
