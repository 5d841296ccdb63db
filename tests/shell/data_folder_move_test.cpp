// The move of the data folder from HOME/Library/Application Support to the
// XDG data folder: a fresh start, the move by rename and by copy, starts cut
// short at each step, a failed copy, and both folders present.
#include "shell/data_folder_move.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "shell/home_tree.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace move = shell::data_folder_move;
using shelltest::sorted;

// O: the old folder, L: the Library folder above it, T: the new folder, A:
// the folder holding it.
const shelltest::HomeTree& tree() {
  static const shelltest::HomeTree labels({
      {"O", "Library/Application Support/com.tenwick.sorvane"},
      {"L", "Library"},
      {"T", ".local/share/sorvane"},
      {"A", ".local/share"},
  });
  return labels;
}

const std::string kMoved = "moved the data folder from {O} to {T}";
const std::string kStaleCopy = "A/sorvane.moving-2147483647";                       // no such pid
const std::string kStaleAside = "L/Application Support/com.tenwick.sorvane.removing-2147483647";

common::Status failing_rename(const fs::path&, const fs::path&) {
  return common::Error("io_error", "forced: cross-device link");
}

std::string identity(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "?";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

class DataFolderMoveTest : public ::testing::Test {
 public:  // the rows below arrange through it
  void SetUp() override {
    saved_umask_ = ::umask(022);
    home_env_.set(home_.str());
    xdg_env_.unset();
  }
  void TearDown() override { ::umask(saved_umask_); }

  const fs::path& h() const { return home_.path(); }
  fs::path at(const std::string& label) const { return tree().at(h(), label); }
  void file(const std::string& label, const std::string& text, mode_t mode = 0644) { tree().file(h(), label, text, mode); }
  std::vector<std::string> snapshot() const { return tree().snapshot(h()); }
  shelltest::MigrationOutput run(const move::RunOptions& options = {}) {
    return shelltest::capture_migration([&] { move::run_with(options); });
  }
  std::vector<std::string> expand(const std::vector<std::string>& v) const { return tree().expand_all(h(), v); }

  // The user's data in the old folder: a private settings file, a meeting, an empty folder.
  void old_data() {
    file("O/settings.json", "{}", 0600);
    file("O/meetings/u1/m1/meeting.json", "{\"title\":\"Standup\"}");
    tree().folder(h(), "O/empty");
    ASSERT_EQ(::chmod(at("O").c_str(), 0700), 0);
  }
  // What it is in the new folder.
  static std::vector<std::string> moved_data() {
    return sorted({"T/empty/", "T/meetings/u1/m1/meeting.json file 644 {\"title\":\"Standup\"}", "T/settings.json file 600 {}"});
  }
  // A snapshot without the copy's marker (which names the old folder by device and inode).
  static std::vector<std::string> without_marker(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("T/.moved-from-library file 600 "); });
    return lines;
  }

  testkit::TempDir home_;
  testkit::ScopedEnv home_env_{"HOME"};
  testkit::ScopedEnv xdg_env_{"XDG_DATA_HOME"};
  mode_t saved_umask_ = 022;
};

TEST_F(DataFolderMoveTest, AFreshStartCreatesNothing) {
  auto output = run();
  EXPECT_EQ(snapshot(), std::vector<std::string>{});
  EXPECT_TRUE(output.out.empty() && output.err.empty());
  EXPECT_EQ(platform::app_data_dir(), at("T"));
}

TEST_F(DataFolderMoveTest, MovesTheOldFolderByRenameOrByCopy) {
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "rename");
    testkit::TempDir home;
    home_env_.set(home.str());
    // Library holds something else: it stays, its emptied Application Support goes.
    const fs::path o = tree().at(home.path(), "O");
    tree().file(home.path(), "O/settings.json", "{}", 0600);
    tree().file(home.path(), "O/meetings/u1/m1/meeting.json", "{\"title\":\"Standup\"}", 0644);
    tree().file(home.path(), "L/Keep/notes.txt", "mine", 0644);
    ASSERT_EQ(::chmod(o.c_str(), 0700), 0);
    const std::string id = identity(o);

    auto output = shelltest::capture_migration([&] { move::run_with({.rename = copy ? failing_rename : nullptr}); });
    std::vector<std::string> want = {"L/Keep/notes.txt file 644 mine", "T/meetings/u1/m1/meeting.json file 644 {\"title\":\"Standup\"}",
                                     "T/settings.json file 600 {}"};
    if (copy) want.push_back("T/.moved-from-library file 600 " + id);
    EXPECT_EQ(tree().snapshot(home.path()), sorted(want));
    EXPECT_EQ(output.out, tree().expand_all(home.path(), {kMoved}));
    EXPECT_TRUE(output.err.empty());
    // The folder keeps its own mode.
    struct stat st {};
    ASSERT_EQ(::stat(tree().at(home.path(), "T").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(platform::app_data_dir(), tree().at(home.path(), "T"));
  }
}

TEST_F(DataFolderMoveTest, FollowsXdgDataHomeWhenItIsAbsolute) {
  old_data();
  xdg_env_.set(h().string() + "/data");
  auto output = run();
  EXPECT_EQ(output.out, std::vector<std::string>{"moved the data folder from " + at("O").string() + " to " + h().string() + "/data/sorvane"});
  EXPECT_EQ(platform::app_data_dir(), h() / "data/sorvane");
  EXPECT_EQ(testkit::read_file(h() / "data/sorvane/settings.json"), "{}");

  xdg_env_.set("relative/data");  // not absolute: ignored
  EXPECT_EQ(platform::xdg_data_dir(), at("T"));
}

// A start cut short at any step leaves the data whole, in one place or the
// other, and the next start finishes the move.
TEST_F(DataFolderMoveTest, AStartCutShortAtAnyStepIsFinishedByTheNext) {
  struct Row {
    std::string name;
    std::function<void(DataFolderMoveTest&)> arrange;  // after the old data is in place
    std::vector<std::string> out;
  };
  const std::vector<Row> rows = {
      // During the copy: a half copy of a process that is gone.
      {.name = "cut_during_copy",
       .arrange = [](DataFolderMoveTest& t) { t.file(kStaleCopy + "/settings.json", "{\"half\":"); },
       .out = {kMoved}},
      // After the copy went into place, before the old folder went.
      {.name = "cut_before_the_old_folder_went",
       .arrange =
           [](DataFolderMoveTest& t) {
             t.run({.rename = failing_rename, .stop_after_copy = true});
             EXPECT_EQ(platform::app_data_dir(), t.at("T"));
           },
       .out = {kMoved}},
      // While the old folder, already renamed aside, was being deleted.
      {.name = "cut_during_the_deletion",
       .arrange =
           [](DataFolderMoveTest& t) {
             t.run({.rename = failing_rename, .stop_after_copy = true});
             ASSERT_EQ(::rename(t.at("O").c_str(), t.at(kStaleAside).c_str()), 0);
             fs::remove_all(t.at(kStaleAside + "/meetings"));
           },
       .out = {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(h() / "Library");
    fs::remove_all(h() / ".local");
    old_data();
    row.arrange(*this);
    auto output = run();
    EXPECT_EQ(without_marker(snapshot()), moved_data());
    EXPECT_EQ(output.out, expand(row.out));
    EXPECT_EQ(output.err, std::vector<std::string>{});
  }
}

// A failed copy leaves the old folder where it was, in use, and no copy
// behind; the next start moves it.
TEST_F(DataFolderMoveTest, AFailedCopyKeepsTheOldFolderInUseUntilTheNextStart) {
  old_data();
  const auto failing_copy = [](const fs::path& from, const fs::path&) -> common::Status {
    return common::Error("disk_full", from.string() + ": No space left on device");
  };
  auto first = run({.rename = failing_rename, .copy_file = failing_copy});
  ASSERT_EQ(first.err.size(), 1u);
  EXPECT_TRUE(first.err[0].starts_with(tree().expand(h(), "could not move the data folder to {T} ("))) << first.err[0];
  EXPECT_TRUE(first.err[0].ends_with(tree().expand(h(), "No space left on device); it stays in {O} for now"))) << first.err[0];
  EXPECT_EQ(snapshot(), sorted({"A/", "O/empty/", "O/meetings/u1/m1/meeting.json file 644 {\"title\":\"Standup\"}",
                                "O/settings.json file 600 {}"}));
  EXPECT_EQ(platform::app_data_dir(), at("O"));

  auto second = run({.rename = failing_rename});
  EXPECT_EQ(second.out, expand({kMoved}));
  EXPECT_EQ(without_marker(snapshot()), moved_data());
}

// The new folder holds data of its own: neither folder is touched, and the
// user hears where the old data stays, once.
TEST_F(DataFolderMoveTest, BothFoldersPresentAreLeftAloneAndSaidOnce) {
  old_data();
  file("T/settings.json", "{\"new\":true}", 0600);
  const std::vector<std::string> said = {
      "the data folder is {T}; older data stays in {O}: move what you need from it while Sorvane is not running, then remove it"};
  auto first = run();
  EXPECT_TRUE(first.out.empty());
  EXPECT_EQ(first.err, expand(said));
  auto second = run();
  EXPECT_TRUE(second.out.empty() && second.err.empty());
  EXPECT_EQ(snapshot(), sorted({"O/empty/", "O/meetings/u1/m1/meeting.json file 644 {\"title\":\"Standup\"}",
                                "O/settings.json file 600 {}", "T/settings.json file 600 {\"new\":true}",
                                "T/.library-data-kept file 600 " + identity(at("O"))}));
  EXPECT_EQ(platform::app_data_dir(), at("T"));

  // A marker of an earlier move names another old folder than this one
  // (written there since): it is not removed as a leftover.
  fs::remove(at("T/.library-data-kept"));
  file("T/.moved-from-library", "1:2", 0600);
  auto third = run();
  EXPECT_EQ(third.err, expand(said));
  EXPECT_EQ(testkit::read_file(at("O/settings.json")), "{}");
}

TEST_F(DataFolderMoveTest, AnEmptyNewFolderTakesTheOldOne) {
  old_data();
  tree().folder(h(), "T");
  auto output = run();
  EXPECT_EQ(output.out, expand({kMoved}));
  EXPECT_EQ(snapshot(), moved_data());
}

}  // namespace
