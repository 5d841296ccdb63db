// Versions, feed addresses, package signatures and installation, without a
// running application.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/captured_stderr.h"
#include "support/temp_dir.h"
#include "update_fixtures.h"
#include "updater/feed.h"
#include "updater/install.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace {

namespace fs = std::filesystem;
using updater_test::Entry;

// Each row is compared in both directions, so a comparison that is right one way but not
// antisymmetric fails. Numbers compare as numbers (1.10.0 is above 1.9.9, beta.11 above beta.2),
// and a pre-release ranks below its release. Build metadata, which SemVer itself ignores for
// precedence, does count here: 1.0.15+build.2 is above plain 1.0.15 and below 1.0.15+build.10.
TEST(UpdateVersionTest, OrdersByPrecedenceAfterDroppingLeadingVs) {
  struct Row {
    const char* a;
    const char* b;
    int order;  // sign of compare(a, b)
  };
  const Row rows[] = {
      {"1.0.16", "1.0.15", 1},
      {"v1.0.15", "1.0.15", 0},
      {"vvv1.0.15", "1.0.15", 0},
      {"1.0.14", "1.0.15", -1},
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.0.16-beta.1", "1.0.16", -1},
      {"1.0.16-beta.1", "1.0.15", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.15+build.2", "1.0.15", 1},
      {"1.0.15+build.2", "1.0.15+build.10", -1},
      {"1.0.15+a", "1.0.15+a", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
    auto a = updater::parse_version(r.a), b = updater::parse_version(r.b);
    // Both results are dereferenced below, so a version that fails to parse has to end the test
    // here.
    ASSERT_TRUE(a && b);
    const int c = updater::compare_versions(*a, *b);
    // Only the sign of the result matters: the expression folds any positive number to 1, any
    // negative one to -1 and zero to 0. A result of 5 gives 1 - 0 = 1.
    EXPECT_EQ((c > 0) - (c < 0), r.order);
    const int back = updater::compare_versions(*b, *a);
    EXPECT_EQ((back > 0) - (back < 0), -r.order);
  }
  // The stored text loses the leading v's but keeps the pre-release and build parts.
  EXPECT_EQ(updater::parse_version("vv1.2.0-rc.1+x.7")->text(), "1.2.0-rc.1+x.7");
  // Refused forms: nothing left after the v, two or four numbers, a leading zero in a number or a
  // numeric pre-release part, empty identifiers, a non-digit number, a leading space and an
  // underscore.
  for (const char* bad : {"", "v", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.0-a..b",
                          "1.0.x", " 1.0.0", "1.0.0-be_ta"}) {
    EXPECT_FALSE(updater::parse_version(bad)) << bad;
  }
}

// Placeholders are recognised both as plain braces and in their percent-encoded form
// %7B%7B...%7D%7D. Inserted values are encoded in turn: the + of 1.0.15+build.7 becomes %2B, since
// a bare + in a query is commonly read as a space, and the control byte 1 becomes %01. An endpoint
// without placeholders comes back unchanged.
TEST(UpdateFeedAddressTest, FillsPlaceholdersInPathAndQuery) {
  struct Row {
    const char* endpoint;
    const char* version;
    const char* url;  // empty: refused
  };
  const Row rows[] = {
      {"https://download.sorvane.com/updates/{{target}}.json", "1.0.15",
       "https://download.sorvane.com/updates/darwin.json"},
      {"https://h/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D?b=%7B%7Bbundle_type%7D%7D",
       "1.0.15", "https://h/u/darwin/x86_64/1.0.15?b=app"},
      {"https://h/u?v={{current_version}}&t={{target}}-{{arch}}-{{bundle_type}}", "1.0.15+build.7",
       "https://h/u?v=1.0.15%2Bbuild.7&t=darwin-x86_64-app"},
      {"https://h/{{current_version}}", "1.0.15-rc\x01", "https://h/1.0.15-rc%01"},
      {"https://h/static.json", "1.0.15", "https://h/static.json"},
      {"not a url {{target}}", "1.0.15", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.endpoint);
    auto url = updater::fill_template(r.endpoint, r.version);
    // Tests the first character of the expected address: an empty string starts with its
    // terminator, which selects the refusal branch.
    if (*r.url) {
      ASSERT_TRUE(url) << url.error().message;
      EXPECT_EQ(*url, r.url);
    } else {
      EXPECT_FALSE(url);
    }
  }
}

// The rows separate the stages of the check. Changed bytes, a foreign key or an edited trusted
// comment give signature_mismatch. A signature that verifies but names another version gives
// version_mismatch, and one that names none gives version_not_signed. Input that cannot be read as
// a signature or key has codes of its own.
TEST(UpdateSignatureTest, AcceptsOnlyTheConfiguredKeyAndTheAnnouncedSignedVersion) {
  // Each SigningKey draws its own random key pair and key id, so a signature by the other key
  // differs in both.
  updater_test::SigningKey key, other;
  const std::string package = "the package bytes";
  struct Row {
    const char* name;
    std::string public_key;
    std::string signature;
    std::string data;
    std::string announced;
    std::string error_code;  // empty: accepted
    // Only the version mismatch row pins the full wording; the other failing rows compare the code
    // alone.
    std::string message;     // when set: the whole message
  };
  // The trusted comment is a list of tab-separated fields, and the signed version is read from its
  // version field. The comment is covered by the second, global signature, so altering it after
  // signing is noticed even though the package signature still fits.
  const std::string tc = "timestamp:1765000000\tfile:sorvane.tar.gz\tversion:1.0.16";
  const Row rows[] = {
      {"legacy algorithm", key.public_key(), key.sign(package, tc), package, "1.0.16", "", ""},
      {"pre-hashed algorithm", key.public_key(), key.sign(package, tc, true), package, "1.0.16", "", ""},
      {"signed version written with a v", key.public_key(), key.sign(package, "version:v1.0.16"), package,
       "1.0.16", "", ""},
      {"other bytes", key.public_key(), key.sign(package, tc), package + "!", "1.0.16", "signature_mismatch", ""},
      {"other bytes, pre-hashed", key.public_key(), key.sign(package, tc, true), "x", "1.0.16",
       "signature_mismatch", ""},
      {"another key's signature", key.public_key(), other.sign(package, tc), package, "1.0.16",
       "signature_mismatch", ""},
      {"trusted comment changed after signing", key.public_key(),
       key.sign(package, "version:1.0.15", false, "version:1.0.16"), package, "1.0.16", "signature_mismatch", ""},
      {"signed for another version", key.public_key(), key.sign(package, "timestamp:1\tversion:1.0.99"), package,
       "1.0.16", "version_mismatch",
       "The update was signed for version 1.0.99 but the update endpoint announced version 1.0.16. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"no signed version", key.public_key(), key.sign(package, "timestamp:1\tfile:x"), package, "1.0.16",
       "version_not_signed", ""},
      {"signature not base64", key.public_key(), "%%%", package, "1.0.16", "invalid_signature", ""},
      {"signature of another shape", key.public_key(), updater_test::b64("hello\nworld\n"), package, "1.0.16",
       "invalid_signature", ""},
      {"key not a minisign key", updater_test::b64("untrusted comment: x\nAAAA\n"), key.sign(package, tc), package,
       "1.0.16", "invalid_public_key", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto st = updater::minisign::verify_package(r.public_key, r.signature, r.data, r.announced);
    if (r.error_code.empty()) {
      EXPECT_TRUE(st) << st.error().message;
      // An accepted row has no error to look at, so the checks below must be skipped.
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, r.error_code) << st.error().message;
    if (!r.message.empty()) {
      EXPECT_EQ(st.error().message, r.message);
    }
  }
  // A signature line whose key id is not the key's.
  updater_test::SigningKey renamed = key;
  // Flips every bit of the first id byte in the copy and leaves the key pair alone. The signature
  // bytes would still verify under the original public key, so the id is the only thing that can
  // cause the refusal.
  renamed.change_id();
  auto st = updater::minisign::verify_package(key.public_key(), renamed.sign(package, tc), package, "1.0.16");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, "signature_mismatch");
}

// The installed folder "<parent>/sorvane" with the old program and a file only
// the old installation has; marked as the program's own unless `marked` is false.
fs::path old_installation(const testkit::TempDir& dir, bool marked = true) {
  const fs::path root = dir.path() / "sorvane";
  fs::create_directories(root);
  testkit::write_file(root / "sorvane", "old program");
  // Replaces the file's mode with 0700, giving the old program the execute bit that an installed
  // one has.
  fs::permissions(root / "sorvane", fs::perms::owner_all);
  testkit::write_file(root / "VERSION", "1.0.15");
  testkit::write_file(root / "only-old", "x");
  // The marker is an empty file. Without it install_package answers not_installed, which the
  // unmarked variant relies on.
  if (marked) testkit::write_file(root / std::string(updater::INSTALLATION_MARKER), "");
  return root;
}

// Lists one level only, without descending. Directory iteration has no defined order, so the names
// are sorted to make two listings comparable with ==.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UpdateInstallTest, ReplacesTheInstalledFolderWholeOrLeavesItUntouched) {
  struct Row {
    const char* name;
    std::string package;
    // Rows that leave out the last members get the atomic exchange and an empty error, meaning a
    // successful installation.
    bool atomic = true;
    std::string error;  // a part of the message; empty: installed
  };
  const Row rows[] = {
      {"atomic exchange", updater_test::installation_package("1.0.16")},
      {"moved aside and in", updater_test::installation_package("1.0.16"), false},
      {"not an archive", "plain bytes", true, "not a gzip-compressed tar archive"},
      {"archive cut short", updater_test::installation_package("1.0.16").substr(0, 60), true, "failed to install the update: "},
      {"two top-level folders",
       updater_test::tar_gz({{"a/sorvane", "x", 0755}, {"b/sorvane", "x", 0755}}), true, "exactly one folder"},
      {"no program inside", updater_test::tar_gz({{"sorvane/README", "x"}}), true, "holds no program sorvane"},
      {"program not executable", updater_test::tar_gz({{"sorvane/sorvane", "x", 0644}}), true,
       "holds no program sorvane"},
      {"a name climbing out", updater_test::tar_gz({{"sorvane/sorvane", "x", 0755}, {"sorvane/../../evil", "x"}}),
       true, "cannot unpack"},
      {"an absolute name", updater_test::tar_gz({{"/tmp/evil-update-entry", "x"}}), true, "absolute"},
      {"a hard link", updater_test::tar_gz({{"sorvane/sorvane", "x", 0755}, {"sorvane/h", "", 0644, Entry::Hardlink, "/etc/passwd"}}),
       true, "may not hold"},
      {"a file through a symbolic link",
       updater_test::tar_gz({{"sorvane/sorvane", "x", 0755},
                             {"sorvane/out", "", 0777, Entry::Symlink, "/tmp"},
                             {"sorvane/out/evil-update-entry", "x"}}),
       true, "cannot unpack"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Every row starts from a new parent folder and a new old installation, so what one package
    // does cannot influence the next row.
    testkit::TempDir dir;
    testkit::CapturedStderr err;
    const fs::path root = old_installation(dir);
    auto st = updater::install_package(r.package, {.root = root, .program = "sorvane", .atomic_exchange = r.atomic});
    if (r.error.empty()) {
      ASSERT_TRUE(st) << st.error().message;
      EXPECT_EQ(testkit::read_file(root / "VERSION"), "1.0.16");
      // This file is not in the package. If the new files were merely copied over the old folder,
      // it would survive.
      EXPECT_FALSE(fs::exists(root / "only-old")) << "the folder is replaced as a whole";
      EXPECT_TRUE((fs::status(root / "sorvane").permissions() & fs::perms::owner_exec) != fs::perms::none);
      // The package made by installation_package holds no marker, so the installation has to add
      // it. Without it the next update of this folder would be refused.
      EXPECT_TRUE(fs::is_regular_file(root / std::string(updater::INSTALLATION_MARKER))) << "still the program's own";
    } else {
      ASSERT_FALSE(st);
      // The expected text is only a part of the message, so the wording around it may change
      // freely.
      EXPECT_NE(st.error().message.find(r.error), std::string::npos) << st.error().message;
      EXPECT_EQ(testkit::read_file(root / "VERSION"), "1.0.15");
      EXPECT_TRUE(fs::exists(root / "only-old"));
    }
    // Nothing is left beside the installation but the installation.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"sorvane"});
    // The absolute-name row and the symbolic-link row both aim at this path outside the temporary
    // folder, which the listing above would not reveal.
    EXPECT_FALSE(fs::exists("/tmp/evil-update-entry"));
  }
}

// A program run from a folder it does not own (a build folder, ~/.local/bin)
// refuses to update itself: every file there stays.
TEST(UpdateInstallTest, OnlyTheProgramsOwnInstallationFolderIsReplaced) {
  testkit::TempDir dir;
  const fs::path root = old_installation(dir, /*marked=*/false);
  // Taken before the attempt, so that the comparison afterwards notices files added as well as
  // files removed.
  const auto before = names_in(root);
  auto st = updater::install_package(updater_test::installation_package("1.0.16"), {.root = root, .program = "sorvane"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, "not_installed");
  EXPECT_NE(st.error().message.find("only in its own installation folder"), std::string::npos) << st.error().message;
  EXPECT_EQ(names_in(root), before);
  EXPECT_EQ(testkit::read_file(root / "VERSION"), "1.0.15");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sorvane"});
}

// What a package unpacks to is bounded by the cap and by the free space: a
// package that would write more is refused once it passes the bound.
TEST(UpdateInstallTest, UnpackingStopsAtTheSizeCapAndTheFreeSpace) {
  // 4 MiB of zero bytes: the archive stays tiny, so a bound measured on the compressed size would
  // not catch it. The limits in the rows lie on either side of these 4 MiB.
  const std::string big(4u << 20, '\0');  // compresses to a few KiB
  const auto package = updater_test::tar_gz(
      {{"sorvane/", "", 0755, Entry::Dir}, {"sorvane/sorvane", "x", 0755}, {"sorvane/data", big}});
  struct Row {
    const char* name;
    uint64_t cap;
    // When unset, the target keeps its default way of finding the free space.
    std::optional<uint64_t> free;
    bool installed;
  };
  // Free space counts only beyond FREE_SPACE_RESERVE. With the reserve plus 8 MiB free, the 4 MiB
  // file fits; with the reserve plus 1 MiB it does not, although the cap there is
  // MAX_UNPACKED_BYTES.
  const Row rows[] = {
      {"within both", 8u << 20, updater::FREE_SPACE_RESERVE + (8u << 20), true},
      {"over the cap", 1u << 20, std::nullopt, false},
      {"over the free space", updater::MAX_UNPACKED_BYTES, updater::FREE_SPACE_RESERVE + (1u << 20), false},
      {"a disk already full", updater::MAX_UNPACKED_BYTES, 1u << 20, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testkit::TempDir dir;
    testkit::CapturedStderr err;
    const fs::path root = old_installation(dir);
    updater::InstallTarget target{.root = root, .program = "sorvane", .max_unpacked_bytes = r.cap};
    // Replaces the disk query with a fixed answer, so the result does not depend on the machine
    // running the test. The number is copied into the lambda.
    if (r.free) target.free_space = [free = *r.free](const fs::path&) { return std::optional<uint64_t>(free); };
    auto st = updater::install_package(package, target);
    if (r.installed) {
      EXPECT_TRUE(st) << st.error().message;
    } else {
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().message.find("unpacks to more than"), std::string::npos) << st.error().message;
      EXPECT_TRUE(fs::exists(root / "only-old"));
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sorvane"});
  }
}

// Empty files cost nothing of the size cap but a package of a great many
// still fills the disk's inodes: the entries are bounded too.
TEST(UpdateInstallTest, UnpackingStopsAtTheEntryBound) {
  // The program, its folder and `empty` empty files.
  auto package_of = [](size_t empty) {
    // These two entries count towards the bound as well.
    std::vector<Entry> entries = {{"sorvane/", "", 0755, Entry::Dir}, {"sorvane/sorvane", "x", 0755}};
    for (size_t i = 0; i < empty; ++i) entries.push_back({"sorvane/e" + std::to_string(i), ""});
    return updater_test::tar_gz(entries);
  };
  struct Row {
    const char* name;
    size_t entries;  // in the package
    size_t bound;
    bool installed;
  };
  const Row rows[] = {
      {"at the bound", 20, 20, true},
      {"one over the bound", 21, 20, false},
      {"over the shipped bound", updater::MAX_UNPACKED_ENTRIES + 1, updater::MAX_UNPACKED_ENTRIES, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testkit::TempDir dir;
    testkit::CapturedStderr err;
    const fs::path root = old_installation(dir);
    updater::InstallTarget target{.root = root, .program = "sorvane"};
    // The row using the shipped bound leaves the member alone, so it also proves that the default
    // in InstallTarget is MAX_UNPACKED_ENTRIES.
    if (r.bound != updater::MAX_UNPACKED_ENTRIES) target.max_unpacked_entries = r.bound;
    // The folder and the program make up two of the entries: 20 becomes 18 empty files and 20
    // entries in all. The count is unsigned, so a row needs at least 2.
    auto st = updater::install_package(package_of(r.entries - 2), target);
    if (r.installed) {
      EXPECT_TRUE(st) << st.error().message;
    } else {
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().message.find("holds more than " + std::to_string(r.bound) + " entries"), std::string::npos)
          << st.error().message;
      EXPECT_TRUE(fs::exists(root / "only-old"));
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sorvane"});
  }
}

TEST(UpdateInstallTest, AFolderItMayNotWriteGoesThroughThePrivilegedStepWithPaths) {
  testkit::TempDir dir;
  const fs::path root = old_installation(dir);
  const auto package = updater_test::installation_package("1.0.16");
  // Claims that no folder is writable, whatever the real permissions are, which keeps the test
  // independent of the user running it.
  const auto locked = [](const fs::path&) { return false; };

  // With no privileged step supplied, a folder that may not be written is a plain refusal.
  auto refused = updater::install_package(package, {.root = root, .program = "sorvane", .may_write = locked});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("cannot be written"), std::string::npos);

  std::vector<fs::path> seen;
  auto st = updater::install_package(
      package, {.root = root,
                .program = "sorvane",
                .privileged = [&](const fs::path& installed, const fs::path& fresh, const fs::path& backup) {
                  seen = {installed, fresh, backup};
                  // The new version must already be unpacked when the step is called. It is read
                  // in here because the folder is gone once install_package returns.
                  EXPECT_EQ(testkit::read_file(fresh / "VERSION"), "1.0.16");
                  // The step moves nothing and fails, as a cancelled prompt would; its message
                  // must reach the caller unchanged.
                  return common::Status(common::Error("install_failed", "the password prompt was cancelled"));
                },
                .may_write = locked});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "the password prompt was cancelled");
  // Shows that the step was really called, and guards the indexing below.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], root);
  EXPECT_EQ(testkit::read_file(root / "VERSION"), "1.0.15");
  EXPECT_FALSE(fs::exists(seen[1])) << "the temporary folders are gone";
  EXPECT_FALSE(fs::exists(seen[2]));
}

}  // namespace
