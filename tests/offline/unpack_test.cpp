// Unpacking the runtime archive into a flat folder: tar.gz with folders,
// links and odd entries, zip with unsafe names, and the check of the
// unpacked files before a launch.
#include "offline/unpack.h"
#include "offline/unpack_testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Item = testkit::ArchiveItem;

// A file of the unpacked folder: its bytes and permission bits.
struct Unpacked {
  std::string content;
  unsigned mode = 0644;
  // Compares bytes and mode together, so comparing two Folder maps also catches a file with the
  // right content and the wrong permissions.
  bool operator==(const Unpacked&) const = default;
};
using Folder = std::map<std::string, Unpacked>;

// GoogleTest finds this by argument-dependent lookup and uses it when two folders differ. The mode
// is printed in octal, as the table writes it.
void PrintTo(const Unpacked& u, std::ostream* os) { *os << "{\"" << u.content << "\", 0" << std::oct << u.mode << "}"; }

// Every entry of the folder but the record; a symbolic link or a folder fails the test.
Folder listing(const fs::path& dir) {
  Folder out;
  // A missing folder lists as empty, so a test that expects files fails on the comparison and not
  // on an exception.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The record is written by the unpacking itself and is not an archive entry; the expected
    // folders leave it out.
    if (name == offline::RUNTIME_RECORD) continue;
    // is_regular_file() follows links, so a link to a file would pass it; the second condition is
    // what catches the link.
    EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << name << " is not a plain file";
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // The mask drops the file type but keeps the set-id and sticky bits, so a set-id bit that
    // survived the unpacking would show up as a difference.
    out[name] = {testkit::read_file(e.path()), static_cast<unsigned>(st.st_mode & 07777)};
  }
  return out;
}

// One archive and what must come of it. A row with an error text expects the earlier folder back,
// and a row without one expects exactly the files in after.
struct Row {
  std::string name;
  std::string kind;  // "tgz", "zip" or another word
  std::vector<Item> items;
  std::string result;  // "" for success
  Folder after;        // the runtime folder afterwards
  std::optional<offline::UnpackLimits> limits = std::nullopt;  // nothing: by the archive's size
};

// What check_row puts into the runtime folder before it unpacks. Failing rows expect this back
// untouched; in a successful row old.so must be gone.
const Folder OLD = {{"old.so", {"old", 0644}}};
// The fields are bytes, entries and links, in that order: 1 MiB, 8 and 8. The table hits the byte
// bound with small archives this way.
const offline::UnpackLimits SMALL{1u << 20, 8, 8};
const std::string TOO_LARGE_1MIB = "The runtime archive unpacks to more than 1 MiB.";
std::string KIB(size_t n) { return std::string(n << 10, 'k'); }

// Names are flattened to their last part, so two entries can meet in one name and the later one
// wins. A symbolic link is resolved from its own folder: "../lib/libfoo.so.1" in bin/ stays
// inside, while "../../libc.so.6" in lib/ climbs out. A hard link's target counts from the top of
// the archive, so "../x" is already outside. Links end up as plain copies, whatever the order of
// link and target in the archive.
std::vector<Row> rows() {
  // Shared by the link rows: the file and its copies must agree in both bytes and mode.
  const Unpacked lib{"the library", 0644};
  // Modes: 04755 and 0777 both become 0755, and 0600 stays. Bytes: two files of 600 KiB make 1200,
  // over the 1024 of 1 MiB. A 300 KiB library with three links also makes 1200, though with two it
  // would be 900, so hard and symbolic copies both count. Five entries against a bound of 4
  // include three folders, so folders count as well. The last row lands exactly on its bounds of
  // two entries and one link, with 1000 KiB, and must pass.
  return {
      {"TarFlattensFolders", "tgz",
       {Item::dir("build/"), Item::dir("build/bin/"), Item::file("build/bin/llama-server", "server", 0755),
        Item::file("lib/libllama.dylib", "llama")},
       "",
       {{"llama-server", {"server", 0755}}, {"libllama.dylib", {"llama", 0644}}}},
      {"LaterEntryOfTheSameNameWins", "tgz", {Item::file("a/x", "one"), Item::file("b/x", "two")}, "",
       {{"x", {"two", 0644}}}},
      {"LinkChainInArchiveOrder", "tgz",
       {Item::file("lib/libfoo.1.2.3.dylib", "the library"), Item::symlink("lib/libfoo.1.dylib", "libfoo.1.2.3.dylib"),
        Item::symlink("lib/libfoo.dylib", "libfoo.1.dylib")},
       "",
       {{"libfoo.1.2.3.dylib", lib}, {"libfoo.1.dylib", lib}, {"libfoo.dylib", lib}}},
      {"LinkChainInReverseOrder", "tgz",
       {Item::symlink("lib/libfoo.dylib", "libfoo.1.dylib"), Item::symlink("lib/libfoo.1.dylib", "libfoo.1.2.3.dylib"),
        Item::file("lib/libfoo.1.2.3.dylib", "the library")},
       "",
       {{"libfoo.1.2.3.dylib", lib}, {"libfoo.1.dylib", lib}, {"libfoo.dylib", lib}}},
      {"LinkWithAFolderInItsTarget", "tgz",
       {Item::file("lib/libfoo.so.1", "the library"), Item::symlink("bin/libfoo.so", "../lib/libfoo.so.1")}, "",
       {{"libfoo.so.1", lib}, {"libfoo.so", lib}}},
      {"HardLinkIsACopy", "tgz",
       {Item::file("lib/libbar.so.1", "the library", 0755), Item::hardlink("lib/libbar.so", "lib/libbar.so.1")}, "",
       {{"libbar.so.1", {"the library", 0755}}, {"libbar.so", {"the library", 0755}}}},
      {"LinkToAFileNotInTheArchive", "tgz", {Item::file("x", "x"), Item::symlink("lib/libfoo.so", "libmissing.so")},
       std::string(offline::UNRESOLVED_LIBRARIES_TEXT), OLD},
      {"LinkOutsideTheArchive", "tgz", {Item::symlink("lib/libfoo.so", "/usr/lib/libc.so.6")},
       std::string(offline::UNSAFE_ARCHIVE_PATH_TEXT), OLD},
      // Links whose bare target names a file of the archive, but point above it.
      {"LinkClimbingAboveTheArchive", "tgz",
       {Item::file("lib/libc.so.6", "c"), Item::symlink("lib/libfoo.so", "../../libc.so.6")},
       std::string(offline::UNSAFE_ARCHIVE_PATH_TEXT), OLD},
      {"AbsoluteLinkToANameInTheArchive", "tgz",
       {Item::file("lib/libc.so.6", "c"), Item::symlink("lib/libfoo.so", "/lib/libc.so.6")},
       std::string(offline::UNSAFE_ARCHIVE_PATH_TEXT), OLD},
      {"HardLinkClimbingOut", "tgz", {Item::file("x", "x"), Item::hardlink("lib/x2", "../x")},
       std::string(offline::UNSAFE_ARCHIVE_PATH_TEXT), OLD},
      {"LinkWithoutTarget", "tgz", {Item::symlink("lib/libfoo.so", "")}, std::string(offline::INVALID_LIBRARY_LINK_TEXT),
       OLD},
      {"LinkWithoutName", "tgz", {Item::symlink("lib/..", "libfoo.so.1")},
       std::string(offline::INVALID_LIBRARY_NAME_TEXT), OLD},
      {"LinkToAFolder", "tgz", {Item::symlink("lib/libfoo.so", "..")},
       std::string(offline::INVALID_LIBRARY_TARGET_TEXT), OLD},
      {"ModesLoseSetIdBitsAndOthersWrite", "tgz",
       {Item::file("suid", "s", 04755), Item::file("open", "o", 0777), Item::file("private", "p", 0600)}, "",
       {{"suid", {"s", 0755}}, {"open", {"o", 0755}}, {"private", {"p", 0600}}}},
      {"DevicesAreSkipped", "tgz", {Item::device("dev/null"), Item::file("a", "a")}, "", {{"a", {"a", 0644}}}},
      {"ClimbingTarNameLandsInside", "tgz", {Item::file("../../escape", "e")}, "", {{"escape", {"e", 0644}}}},
      {"AnyOtherKindIsTar", "archive", {Item::file("bin/llama-server", "server", 0755)}, "",
       {{"llama-server", {"server", 0755}}}},
      {"ZipFlattensAndSkipsFoldersAndLinks", "zip",
       {Item::dir("build/"), Item::file("build/bin/llama-server", "server", 0755),
        Item::symlink("build/bin/libfoo.so", "../../../../etc/passwd"), Item::file("a/../lib.so", "lib")},
       "",
       {{"llama-server", {"server", 0755}}, {"lib.so", {"lib", 0644}}}},
      {"ZipClimbingOut", "zip", {Item::file("a", "a"), Item::file("../x.dylib", "x")},
       std::string(offline::UNSAFE_ARCHIVE_PATH_TEXT), OLD},
      {"ZipClimbingOutLater", "zip", {Item::file("a/../../x.dylib", "x")}, std::string(offline::UNSAFE_ARCHIVE_PATH_TEXT),
       OLD},
      {"ZipAbsoluteName", "zip", {Item::file("/tmp/x.dylib", "x")}, std::string(offline::UNSAFE_ARCHIVE_PATH_TEXT), OLD},
      {"SparseEntryWithinTheBound", "tgz", {Item::sparse("s.bin", "ab", 4096)}, "",
       {{"s.bin", {"ab" + std::string(4094, '\0'), 0644}}}},
      // The bounds: bytes (holes and link copies counted), entries, links.
      {"FilesPastTheByteBound", "tgz", {Item::file("a", KIB(600)), Item::file("b", KIB(600))}, TOO_LARGE_1MIB, OLD,
       SMALL},
      {"HeaderPastTheByteBound", "tgz", {Item::file("a", KIB(2048))}, TOO_LARGE_1MIB, OLD, SMALL},
      {"SparseHolePastTheByteBound", "tgz", {Item::sparse("a", "x", 2u << 20)}, TOO_LARGE_1MIB, OLD, SMALL},
      {"LinkCopiesPastTheByteBound", "tgz",
       {Item::file("lib/l.so.1", KIB(300)), Item::hardlink("lib/a.so", "lib/l.so.1"),
        Item::hardlink("lib/b.so", "lib/l.so.1"), Item::symlink("lib/c.so", "l.so.1")},
       TOO_LARGE_1MIB, OLD, SMALL},
      {"EntriesPastTheBound", "tgz",
       {Item::dir("a/"), Item::dir("b/"), Item::dir("c/"), Item::file("d", ""), Item::file("e", "")},
       "The runtime archive holds more than 4 entries.", OLD, offline::UnpackLimits{1u << 20, 4, 8}},
      {"LinksPastTheBound", "tgz",
       {Item::file("l.so.1", "l"), Item::symlink("a.so", "l.so.1"), Item::symlink("b.so", "l.so.1"),
        Item::hardlink("c.so", "l.so.1")},
       "The runtime archive holds more than 2 links.", OLD, offline::UnpackLimits{1u << 20, 8, 2}},
      {"WithinEveryBound", "tgz", {Item::file("l.so.1", KIB(500)), Item::hardlink("l.so", "l.so.1")}, "",
       {{"l.so.1", {KIB(500), 0644}}, {"l.so", {KIB(500), 0644}}}, offline::UnpackLimits{1u << 20, 2, 1}},
  };
}

// One row of the table; a failed assertion ends the row alone.
void check_row(const Row& row) {
  // A fresh root for each row, so no row sees what an earlier one left.
  testkit::TempDir root;
  const fs::path archive = root.path() / "standard-linux-x86_64";
  // Any kind but "zip" gets tar.gz bytes, which suits the row whose kind is neither word. The
  // archive's file name has no extension, so the format has to be told by the kind.
  testkit::write_file(archive, row.kind == "zip" ? testkit::zip(row.items) : testkit::tar_gz(row.items));
  // An earlier unpacking: replaced as a whole on success, kept on failure.
  const fs::path runtime = root.path() / "runtime";
  testkit::write_file(runtime / "old.so", "old");

  auto st = offline::unpack(archive, runtime, row.kind, {}, row.limits);
  // An expectation and not an assertion, so the folder and the leftovers are still checked when
  // the message is wrong.
  EXPECT_EQ(st ? "" : st.error().message, row.result);
  EXPECT_EQ(listing(runtime), row.after);
  // Nothing else in the root: no half-unpacked folder, nothing outside the target.
  std::vector<std::string> names;
  // The iterator also returns names that start with a dot, so a leftover ".runtime.unpacking-"
  // folder would appear here. Its order is unspecified, hence the sort.
  for (const auto& e : fs::directory_iterator(root.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"runtime", "standard-linux-x86_64"}));
  if (st) {
    // After a success the record written by the unpacking must match the files on disk.
    EXPECT_TRUE(offline::verify_runtime(runtime));
  }
}

// The rows run in one test: they are made when it runs, not at every start
// of this test program (some hold hundreds of KiB).
TEST(UnpackTable, FilesOfTheRuntimeFolder) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    check_row(row);
  }
}

TEST(UnpackTest, ACancelledUnpackingLeavesTheOldFolder) {
  testkit::TempDir root;
  const fs::path archive = root.path() / "a.tgz";
  testkit::write_file(archive, testkit::tar_gz({Item::file("a", "a"), Item::file("b", "b")}));
  testkit::write_file(root.path() / "runtime" / "old.so", "old");
  int asked = 0;
  // Says no to the first question and yes from the second on, so the unpacking is under way when
  // it is cancelled. The new files must then be dropped and the old folder kept.
  auto st = offline::unpack(archive, root.path() / "runtime", "tgz", [&] { return ++asked > 1; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "Cancelled");
  EXPECT_EQ(listing(root.path() / "runtime"), OLD);
}

// 350 bytes that would write a 1 TiB file (and hash a tebibyte of zeros).
TEST(UnpackTest, ASparseTebibyteEntryFailsAtOnce) {
  testkit::TempDir root;
  const fs::path archive = root.path() / "standard-linux-x86_64";
  // The sparse entry stores three bytes and declares 2^40, so the declared size is the one thing
  // that can give it away early.
  const std::string bytes = testkit::tar_gz(
      {Item::file("bin/llama-server", "server", 0755), Item::sparse("lib/libhuge.so", "ELF", uint64_t{1} << 40)});
  // The limits below are derived from the archive's size, so the fixture itself has to stay small
  // for the test to mean what it says.
  ASSERT_LT(bytes.size(), 400u);
  testkit::write_file(archive, bytes);
  testkit::write_file(root.path() / "runtime" / "old.so", "old");
  const auto started = std::chrono::steady_clock::now();
  // For an archive this small the derived bound is 65 MiB, against the 1048576 MiB that the entry
  // declares.
  auto st = offline::unpack(archive, root.path() / "runtime", "tgz", {}, offline::unpack_limits(bytes.size()));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, "runtime_too_large");
  EXPECT_EQ(st.error().message, "The runtime archive unpacks to more than 65 MiB.");
  // Writing or hashing a tebibyte would take far longer than two seconds, so the refusal must come
  // before the hole is worked through.
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(listing(root.path() / "runtime"), OLD);
}

// Cancelling while a large file is written, or a large hole hashed, stops
// the unpacking in the middle of that file.
TEST(UnpackTest, CancellingStopsTheUnpackingInsideALargeFile) {
  // Two ways to spend time on one entry: 24 MiB of stored data, and a 40 MiB hole after a single
  // byte. Both must be long enough for a second question before the file is finished.
  const std::pair<const char*, Item> cases[] = {
      {"written", Item::file("big", std::string(24u << 20, '\0'))},
      {"a hole hashed", Item::sparse("big", "x", 40u << 20)},
  };
  for (const auto& [name, item] : cases) {
    testkit::TempDir root;
    const fs::path archive = root.path() / "a.tgz";
    testkit::write_file(archive, testkit::tar_gz({item}));
    testkit::write_file(root.path() / "runtime" / "old.so", "old");
    int asked = 0;
    bool finished_when_cancelled = false;
    auto cancelled = [&] {
      // The first answer lets the work begin; the second call looks at the disk and then cancels.
      if (++asked < 2) return false;
      for (const auto& e : fs::directory_iterator(root.path())) {
        if (e.path().filename().string().starts_with(".runtime.unpacking-")) {
          // A file is expected under its final name only when it is whole. Finding "big" here
          // would mean that the question came between files and not inside this one.
          finished_when_cancelled = fs::exists(e.path() / "big");
        }
      }
      return true;
    };
    auto st = offline::unpack(archive, root.path() / "runtime", "tgz", cancelled);
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().message, "Cancelled") << name;
    EXPECT_FALSE(finished_when_cancelled) << name << ": the file was whole before cancellation was asked";
    EXPECT_EQ(listing(root.path() / "runtime"), OLD) << name;
  }
}

TEST(UnpackTest, ABrokenArchiveIsAnErrorAndAFolderLeftByACrashGoes) {
  testkit::TempDir root;
  testkit::write_file(root.path() / "a.tgz", "not an archive");
  // A work folder with another suffix, as an interrupted run would leave it. The next unpacking
  // has to remove it even though that unpacking fails itself.
  testkit::write_file(root.path() / ".runtime.unpacking-abc123" / "half", "x");
  auto st = offline::unpack(root.path() / "a.tgz", root.path() / "runtime", "tgz");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("runtime archive"), std::string::npos) << st.error().message;
  EXPECT_FALSE(fs::exists(root.path() / ".runtime.unpacking-abc123"));
  // There was no runtime folder before, and a failed unpacking must not create an empty or partial
  // one.
  EXPECT_FALSE(fs::exists(root.path() / "runtime"));
}

TEST(RuntimeCheckTest, ChangedMissingOrUnrecordedFilesFailAndExtraFilesDoNot) {
  testkit::TempDir root;
  const fs::path runtime = root.path() / "runtime";
  testkit::write_file(root.path() / "a.tgz",
                      testkit::tar_gz({Item::file("bin/llama-server", "server", 0755), Item::file("lib/l.so", "l")}));
  struct Case {
    std::string name;
    std::function<void()> damage;
    bool passes;
  };
  // Files beside the recorded ones are allowed, since a running server may write its log into this
  // folder. The recorded files must be there, be plain files and hold the same bytes.
  const Case cases[] = {
      {"Untouched", [] {}, true},
      {"ExtraFile", [&] { testkit::write_file(runtime / "model-server.log", "run"); }, true},
      {"ChangedServer", [&] { testkit::write_file(runtime / "llama-server", "other"); }, false},
      {"MissingLibrary", [&] { fs::remove(runtime / "l.so"); }, false},
      {"LibraryReplacedByLink", [&] {
         // Removed first, because create_symlink fails when the name is already taken.
         fs::remove(runtime / "l.so");
         fs::create_symlink(runtime / "llama-server", runtime / "l.so");
       }, false},
      {"NoRecord", [&] { fs::remove(runtime / offline::RUNTIME_RECORD); }, false},
  };
  for (const auto& c : cases) {
    // Unpacking replaces the folder as a whole, so each case starts from intact files and a new
    // record, and neither the damage nor the extra file of the case before carries over.
    ASSERT_TRUE(offline::unpack(root.path() / "a.tgz", runtime, "tgz"));
    c.damage();
    auto st = offline::verify_runtime(runtime);
    EXPECT_EQ(bool(st), c.passes) << c.name;
    if (!st) {
      // One sentence serves for all four kinds of damage, a missing record included.
      EXPECT_EQ(st.error().message, offline::DAMAGED_RUNTIME_TEXT);
    }
  }
  // A folder put together by hand is recorded as it is.
  testkit::write_file(runtime / "llama-server", "other");
  // The last case removed the record, so this call has to make a new one from the files now
  // present. The changed server, refused in the table above, passes afterwards because the record
  // describes it.
  ASSERT_TRUE(offline::record_runtime(runtime));
  EXPECT_TRUE(offline::verify_runtime(runtime));
}

TEST(ArchiveNameTest, BareNamesAndPathsThatStayInside) {
  struct Case {
    std::string path;
    std::string bare;
    bool inside;
  };
  // Both slashes separate, and "." parts drop out. Walking "a/../../x" gives depths 1, 0 and -1,
  // so it leaves the folder although it ends in a usable name; "a/../b" comes back to 0 and stays
  // inside. A leading slash of either sort or a drive letter is outside at once. An empty path is
  // not inside, but "." is.
  const Case cases[] = {
      {"build/bin/llama-server", "llama-server", true}, {"llama-server", "llama-server", true},
      {"lib/", "lib", true},                            {"a/./b/.", "b", true},
      {"a\\b\\c.dll", "c.dll", true},                   {"a/../b", "b", true},
      {"../x.dylib", "x.dylib", false},                 {"a/../../x", "x", false},
      {"/abs/x", "x", false},                           {"\\abs\\x", "x", false},
      {"C:\\x.dll", "x.dll", false},                    {"..", "", false},
      {"a/..", "", true},                               {"", "", false},
      {"/", "", false},                                 {".", "", true},
  };
  for (const auto& c : cases) {
    // The two answers are independent: "../x.dylib" has a bare name and is still outside. That is
    // why a climbing tar entry can land inside under its bare name while a zip entry of that sort
    // is refused.
    EXPECT_EQ(offline::bare_name(c.path), c.bare) << c.path;
    EXPECT_EQ(offline::stays_inside(c.path), c.inside) << c.path;
  }
}

}  // namespace
