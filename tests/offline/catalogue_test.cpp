/*
 * Checks the model catalogue and the disk questions asked of it. JSON tables are parsed into a
 * Catalogue, pipeline names or aliases resolve to ordered lists of PackFile, and those lists drive
 * the pack choices, download sizes and memory limits under test. The disk tests lay out sparse
 * files in a temporary folder, then ask which packs are present, which files belong to one pack
 * alone and how many bytes its removal would free. Volume and memory figures come from a simulated
 * SystemInfo, so those results do not depend on the machine.
 */
#include "offline/catalogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "platform/sim/system_info_sim.h"
#include "support/temp_dir.h"
#include "support/test_catalogue.h"

namespace {

namespace fs = std::filesystem;
using offline::Catalogue;
using offline::PackFile;
using offline::GIB;

// Keeps the order of the files, so comparing two id lists checks the sequence as well as the
// membership.
std::vector<std::string> ids(const std::vector<PackFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.id);
  return out;
}

std::shared_ptr<const Catalogue> builtin() { return Catalogue::builtin(); }

TEST(CatalogueTest, CompiledInTablesAndPackSizesPerRuntime) {
  auto c = builtin();
  // These counts and the byte table below are tied to the compiled-in tables: an entry added there
  // means new numbers here.
  ASSERT_EQ(c->manifest().size(), 14u);
  ASSERT_EQ(c->pipelines().size(), 4u);
  EXPECT_EQ(c->runtime_id(), "standard-linux-x86_64");
  for (const auto& f : c->manifest()) {
    EXPECT_EQ(f.sha256.size(), 64u) << f.id;
    EXPECT_TRUE(f.url.starts_with("https://")) << f.id;
    EXPECT_TRUE(f.fallback_url && f.fallback_url->starts_with("https://")) << f.id;
  }

  // downloadBytes of Quick, Clear, Natural, Polished for a build of each runtime.
  struct Row {
    std::string runtime;
    std::vector<uint64_t> bytes;
  };
  // The Linux and macOS rows differ by the same 5'651'269 bytes in each column, because a pack
  // holds one runtime archive and the rest of its files are common to both. A runtime the manifest
  // has no archive for gives zero for each pack.
  const Row rows[] = {
      {"standard-linux-x86_64", {1'036'350'007, 2'537'952'567, 3'205'924'279, 4'180'006'615}},
      {"standard-macos-x86_64", {1'030'698'738, 2'532'301'298, 3'200'273'010, 4'174'355'346}},
      {"standard-plan9-mips", {0, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    auto parsed = Catalogue::parse(offline::builtin_manifest_json(), offline::builtin_pipelines_json(), row.runtime);
    ASSERT_TRUE(parsed) << parsed.error().message;
    // 64 GiB is far above the highest limit that EligibilityByInstalledMemory finds, so a refusal
    // here can come from the runtime but not from too little memory.
    const auto packs = parsed->pack_choices(64 * GIB);
    ASSERT_EQ(packs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(packs[i].download_bytes, row.bytes[i]) << row.runtime << " " << packs[i].id;
      if (row.bytes[i] == 0) {
        EXPECT_EQ(packs[i].reason, offline::REASON_UNSUPPORTED);
        EXPECT_FALSE(packs[i].eligible);
      }
    }
  }
}

TEST(CatalogueTest, DownloadHostsAreReplacedKeepingThePaths) {
  auto c = builtin();
  // The first argument replaces the host of the main address and the second that of the fallback.
  // An empty string leaves the address as it was, which is why the entries of "kept" must equal
  // the originals in full.
  const auto moved = c->with_hosts("https://127.0.0.1:8443", "https://127.0.0.1:9443");
  const auto kept = c->with_hosts("", "");
  ASSERT_EQ(moved.manifest().size(), c->manifest().size());
  for (size_t i = 0; i < c->manifest().size(); ++i) {
    const auto& was = c->manifest()[i];
    const auto& now = moved.manifest()[i];
    const auto path = [](const std::string& url) { return url.substr(url.find('/', url.find("://") + 3)); };
    EXPECT_EQ(now.url, "https://127.0.0.1:8443" + path(was.url)) << was.id;
    EXPECT_EQ(*now.fallback_url, "https://127.0.0.1:9443" + path(*was.fallback_url)) << was.id;
    EXPECT_EQ(now.sha256, was.sha256);
    EXPECT_EQ(kept.manifest()[i], was);
  }
  // Searching backwards from position 0 can match at the start alone, so a result of 0 means the
  // address begins with this text.
  EXPECT_EQ(moved.file("speech-small")->url.rfind("https://127.0.0.1:8443/v1/", 0), 0u);
}

TEST(CatalogueTest, PipelineLookupAndPackFiles) {
  auto c = builtin();
  struct Row {
    std::string asked;
    std::string found;  // empty: unknown
  };
  // A lookup accepts the pack's own id or one of its aliases and returns the pack under its own
  // id. The match is exact: a capital letter, a trailing blank or an empty name is unknown. Only
  // the marker file read by installed() gets its white space trimmed.
  const Row rows[] = {
      {"essential-quick", "essential-quick"},   {"test-qwen06-only", "essential-quick"},
      {"test-qwen17-only", "essential-clear"},  {"test-voxtral", "essential-natural"},
      {"test-qwen4-q5", "enhanced-polished"},   {"Essential-quick", ""},
      {"essential-quick ", ""},                 {"", ""},
  };
  for (const auto& row : rows) {
    auto p = c->pipeline(row.asked);
    if (row.found.empty()) {
      ASSERT_FALSE(p) << row.asked;
      EXPECT_EQ(p.error().message, offline::UNKNOWN_PIPELINE_TEXT);
    } else {
      ASSERT_TRUE(p) << row.asked;
      EXPECT_EQ(p->id, row.found);
    }
  }
  // The order is fixed: speech model, speed sample, runtime, projector and then the text model, if
  // the pipeline has one. The alias below gives the same list as the id it stands for.
  EXPECT_EQ(ids(*c->pack_files("essential-quick")),
            (std::vector<std::string>{"speech-small", "speed-sample", "standard-linux-x86_64", "projector-small"}));
  EXPECT_EQ(ids(*c->pack_files("test-qwen4-q5")),
            (std::vector<std::string>{"speech-small", "speed-sample", "standard-linux-x86_64", "projector-small",
                                      "text-qwen4-q5"}));
  EXPECT_EQ(c->pack_files("nope").error().message, offline::UNKNOWN_PIPELINE_TEXT);
  EXPECT_EQ(c->pipeline("essential-natural")->kind, offline::PipelineKind::Direct);
}

// The kinds no compiled-in pipeline uses, and a file the manifest lacks.
TEST(CatalogueTest, WhisperAndChunkedPipelines) {
  // The text model spells out null for its optional fields while the others leave them out; both
  // forms must parse. No entry is called "missing", which the chunked pipeline below asks for.
  const std::string manifest = R"([
    {"id": "speech-small", "url": "u", "bytes": 10, "sha256": "s"},
    {"id": "whisper-base", "url": "u", "bytes": 20, "sha256": "s"},
    {"id": "speed-sample", "url": "u", "bytes": 1, "sha256": "s"},
    {"id": "text-qwen4-q5", "url": "u", "bytes": 300, "sha256": "s", "archive": null, "fallback_url": null},
    {"id": "standard-linux-x86_64", "url": "u", "bytes": 100, "sha256": "s", "archive": "tgz"}])";
  const std::string pipelines = R"([
    {"id": "w", "kind": "whisper", "speech": "whisper-base", "projector": null, "cleanup": null,
     "minimumMemoryGiB": 1, "availableMemoryGiB": 1, "maxSeconds": 60},
    {"id": "wc", "kind": "whisper", "speech": "whisper-base", "cleanup": "text-qwen4-q5",
     "minimumMemoryGiB": 1, "availableMemoryGiB": 1, "maxSeconds": 60},
    {"id": "c", "kind": "chunked", "speech": "speech-small", "projector": "missing",
     "minimumMemoryGiB": 1, "availableMemoryGiB": 1, "maxSeconds": 60}])";
  auto c = Catalogue::parse(manifest, pipelines, "standard-linux-x86_64");
  ASSERT_TRUE(c) << c.error().message;
  // A whisper pipeline without a cleanup model needs no runtime archive. Adding one brings in both
  // the runtime and the text model, as "wc" shows.
  EXPECT_EQ(ids(*c->pack_files("w")), (std::vector<std::string>{"whisper-base", "speed-sample"}));
  EXPECT_EQ(ids(*c->pack_files("wc")),
            (std::vector<std::string>{"whisper-base", "speed-sample", "standard-linux-x86_64", "text-qwen4-q5"}));
  // Parsing accepts a pipeline that names an absent file. The error comes when its files are asked
  // for, and pack_choices then reports the pack as unsupported instead of failing as a whole.
  EXPECT_EQ(c->pack_files("c").error().message, offline::UNSUPPORTED_PACK_TEXT);
  const auto packs = c->pack_choices(GIB);
  // The sums follow from the lists above: 20 + 1 = 21 for "w", and 20 + 1 + 100 + 300 = 421 for
  // "wc".
  EXPECT_EQ(packs[0].download_bytes, 21u);
  EXPECT_EQ(packs[1].download_bytes, 421u);
  EXPECT_EQ(packs[2].reason, offline::REASON_UNSUPPORTED);
}

TEST(CatalogueTest, TablesThatDoNotReadAreRefused) {
  const std::string ok_manifest = R"([{"id": "a", "url": "u", "bytes": 1, "sha256": "s"}])";
  // The closing brace is left off so that a row can add it, and the last check can append more
  // keys before it.
  const std::string ok_pipeline =
      R"({"id": "p", "kind": "batch", "speech": "a", "minimumMemoryGiB": 1, "availableMemoryGiB": 1, "maxSeconds": 1)";
  struct Row {
    std::string name, manifest, pipelines, message_part;
  };
  // Each row breaks one thing and names a word the message must contain, so a table refused for
  // another reason still fails the test. A key given twice is an error too, although many JSON
  // readers would keep one of the values.
  const Row rows[] = {
      {"key given twice", R"([{"id": "a", "id": "b", "url": "u", "bytes": 1, "sha256": "s"}])", "[" + ok_pipeline + "}]",
       "manifest"},
      {"missing bytes", R"([{"id": "a", "url": "u", "sha256": "s"}])", "[" + ok_pipeline + "}]", "bytes"},
      {"negative bytes", R"([{"id": "a", "url": "u", "bytes": -1, "sha256": "s"}])", "[" + ok_pipeline + "}]", "bytes"},
      {"archive of the wrong type", R"([{"id": "a", "url": "u", "bytes": 1, "sha256": "s", "archive": 3}])",
       "[" + ok_pipeline + "}]", "archive"},
      {"unknown kind", ok_manifest,
       R"([{"id": "p", "kind": "stream", "speech": "a", "minimumMemoryGiB": 1, "availableMemoryGiB": 1, "maxSeconds": 1}])",
       "unknown variant"},
      {"missing maxSeconds", ok_manifest,
       R"([{"id": "p", "kind": "batch", "speech": "a", "minimumMemoryGiB": 1, "availableMemoryGiB": 1}])", "maxSeconds"},
      {"not an array", ok_manifest, "{}", "pipelines"},
  };
  for (const auto& row : rows) {
    auto c = Catalogue::parse(row.manifest, row.pipelines);
    ASSERT_FALSE(c) << row.name;
    EXPECT_EQ(c.error().code, "invalid_catalogue") << row.name;
    EXPECT_NE(c.error().message.find(row.message_part), std::string::npos) << row.name << ": " << c.error().message;
  }
  // Unknown keys are accepted, here a string and a fraction, so a table may carry fields this
  // parser does not use.
  EXPECT_TRUE(Catalogue::parse(ok_manifest, "[" + ok_pipeline + R"(, "tier": "x", "speed": 2.5}])"));
}

TEST(CatalogueTest, EligibilityByInstalledMemory) {
  auto c = builtin();
  struct Row {
    uint64_t total;
    std::vector<bool> eligible;  // Quick, Clear, Natural, Polished
  };
  // The limits are inclusive: 8 GiB admits Quick and Clear, one byte less admits nothing, and
  // Natural and Polished need the full 16 GiB. A total of 0, which hardware() gives when the
  // memory is unknown, makes no pack eligible.
  const Row rows[] = {
      {0, {false, false, false, false}},
      {8 * GIB - 1, {false, false, false, false}},
      {8 * GIB, {true, true, false, false}},
      {16 * GIB - 1, {true, true, false, false}},
      {16 * GIB, {true, true, true, true}},
  };
  for (const auto& row : rows) {
    const auto packs = c->pack_choices(row.total);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(packs[i].eligible, row.eligible[i]) << row.total << " " << packs[i].id;
      EXPECT_EQ(packs[i].reason, row.eligible[i] ? offline::REASON_ELIGIBLE : offline::REASON_NOT_ENOUGH_MEMORY);
      // pack_choices is given no folder here, so it must not claim that anything is on disk.
      EXPECT_FALSE(packs[i].downloaded);
      EXPECT_EQ(packs[i].cached_bytes + packs[i].removable_bytes, 0u);
    }
  }
}

// A GB-sized file costs nothing as a sparse file of the right length.
void sparse(const fs::path& p, uint64_t bytes) {
  { std::ofstream touch(p, std::ios::binary); }
  // resize_file needs an existing file, so the stream above creates an empty one and closes it at
  // the end of its block. The parent folder must exist already.
  fs::resize_file(p, bytes);
}

// The lookup result is dereferenced unchecked, so the id must be in the catalogue.
uint64_t size_of(const Catalogue& c, const std::string& id) { return c.file(id)->bytes; }

// The disk layout of one row: complete files at their manifest size, partial
// downloads of a given length, and a few odd entries.
struct Layout {
  std::vector<std::string> complete;
  std::vector<std::pair<std::string, uint64_t>> partial;
  std::vector<std::pair<std::string, uint64_t>> wrong_size;  // a complete name, another length
  uint64_t runtime_folder_bytes = 0;                         // an unpacked runtime of this size
};

// Creates the root even for an empty layout. A file listed under both complete and wrong_size ends
// up with the wrong size, as that list is written later.
void lay_out(const Catalogue& c, const fs::path& root, const Layout& layout) {
  fs::create_directories(root);
  for (const auto& id : layout.complete) sparse(root / id, size_of(c, id));
  for (const auto& [id, n] : layout.partial) sparse(root / (id + ".partial"), n);
  for (const auto& [id, n] : layout.wrong_size) sparse(root / id, n);
  // The second file takes the remainder, so the two add up to the requested size even when it is
  // odd: 5 becomes 2 and 3. Zero means no runtime folder at all.
  if (layout.runtime_folder_bytes) {
    fs::create_directories(root / "runtime" / "lib");
    sparse(root / "runtime" / "llama-server", layout.runtime_folder_bytes / 2);
    sparse(root / "runtime" / "lib" / "libllama.so", layout.runtime_folder_bytes - layout.runtime_folder_bytes / 2);
  }
}

// Both lists are in the order pack_files returns and name the Linux runtime, so they fit a
// catalogue built for that runtime.
const std::vector<std::string> kQuick = {"speech-small", "speed-sample", "standard-linux-x86_64", "projector-small"};
const std::vector<std::string> kPolished = {"speech-small", "speed-sample", "standard-linux-x86_64", "projector-small",
                                            "text-qwen4-q5"};

TEST(PackDiskTest, AvailabilityExclusiveFilesAndRemovableBytes) {
  auto c = builtin();
  const uint64_t speech_small = 804'749'248;
  const uint64_t quick = 1'036'350'007;
  struct Row {
    std::string name;
    Layout layout;
    std::string pack;
    std::optional<std::string> keep;
    offline::Availability availability;
    std::vector<std::string> exclusive;
    uint64_t removable;
  };
  // Availability counts what a download could build on, removable bytes what a removal would free,
  // so they can differ. With a 10-byte partial and a 5-byte file of the wrong size, 10 bytes are
  // available but 15 removable. The exclusive list names files whether or not they exist. A file
  // drops out when another downloaded pack or the kept pack needs it, and the unpacked runtime
  // folder counts only while no such pack shares the runtime.
  const std::vector<Row> rows = {
      {"nothing on disk", {}, "essential-quick", std::nullopt, {false, 0}, kQuick, 0},
      {"complete speech model and a 100-byte partial projector",
       {.complete = {"speech-small"}, .partial = {{"projector-small", 100}}},
       "essential-quick", std::nullopt, {false, speech_small + 100}, kQuick, speech_small + 100},
      {"a partial longer than the file counts nothing",
       {.partial = {{"speed-sample", 352'079}}}, "essential-quick", std::nullopt, {false, 0}, kQuick, 352'079},
      {"a complete file of the wrong size is not complete; its partial still counts",
       {.partial = {{"speech-small", 10}}, .wrong_size = {{"speech-small", 5}}},
       "essential-quick", std::nullopt, {false, 10}, kQuick, 15},
      {"Quick complete",
       {.complete = kQuick}, "essential-quick", std::nullopt, {true, quick}, kQuick, quick},
      {"Quick complete with its runtime unpacked",
       {.complete = kQuick, .runtime_folder_bytes = 4096}, "essential-quick", std::nullopt, {true, quick}, kQuick,
       quick + 4096},
      {"Polished shares all but its text model with a downloaded Quick",
       {.complete = kPolished, .runtime_folder_bytes = 4096}, "enhanced-polished", std::nullopt,
       {true, quick + 3'143'656'608}, {"text-qwen4-q5"}, 3'143'656'608},
      {"Quick's files are all shared with a downloaded Polished",
       {.complete = kPolished}, "essential-quick", std::nullopt, {true, quick}, {}, 0},
      {"the pack in use protects its files",
       {.complete = {"text-qwen4-q5"}}, "enhanced-polished", "essential-quick", {false, 3'143'656'608},
       {"text-qwen4-q5"}, 3'143'656'608},
      {"a pack kept as itself still lists its own files",
       {.complete = {"speech-small"}}, "essential-quick", "essential-quick", {false, speech_small}, kQuick,
       speech_small},
      {"an alias is the pack itself", {}, "test-qwen06-only", std::nullopt, {false, 0}, kQuick, 0},
  };
  for (const auto& row : rows) {
    testkit::TempDir dir;
    const fs::path root = dir.path() / "zoviririz-v1";
    lay_out(*c, root, row.layout);
    EXPECT_EQ(offline::pack_availability(root, *c->pack_files(row.pack)), row.availability) << row.name;
    EXPECT_EQ(ids(offline::exclusive_files(*c, root, row.pack, row.keep)), row.exclusive) << row.name;
    EXPECT_EQ(offline::removable_bytes(*c, root, row.pack, row.keep), row.removable) << row.name;
  }
  // With no files to look for, nothing is missing, yet the answer must still be "not downloaded".
  EXPECT_EQ(offline::pack_availability("/nonexistent", {}), (offline::Availability{false, 0}));
}

TEST(PackDiskTest, OnlyRegularFilesCount) {
  auto c = builtin();
  testkit::TempDir dir;
  const fs::path root = dir.path();
  // The link target is a regular file of plausible length, so what rules out speed-sample is that
  // it is reached through a link.
  sparse(dir.path() / "elsewhere", 352'078);
  fs::create_symlink(dir.path() / "elsewhere", root / "speed-sample");   // a link is not the file
  fs::create_directories(root / "speech-small");                         // nor is a folder
  fs::create_directories(root / "projector-small.partial");
  EXPECT_EQ(offline::pack_availability(root, *c->pack_files("essential-quick")), (offline::Availability{false, 0}));
}

TEST(PackDiskTest, InstalledMarker) {
  auto c = builtin();
  struct Row {
    std::optional<std::string> text;  // nothing: no file
    std::optional<std::string> installed;
  };
  // The marker's text is trimmed and aliases resolve to the pack's own id. Unknown text, an empty
  // file and no file at all give the same result: nothing installed.
  const Row rows[] = {
      {" essential-clear\n", "essential-clear"}, {"test-qwen17-only", "essential-clear"},
      {"enhanced-polished", "enhanced-polished"}, {"something-else", std::nullopt},
      {"", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    testkit::TempDir dir;
    if (row.text) testkit::write_file(dir.path() / "installed", *row.text);
    EXPECT_EQ(offline::installed(*c, dir.path()), row.installed) << row.text.value_or("(none)");
  }
}

TEST(PackDiskTest, DiskBytesWalksFoldersWithoutFollowingLinks) {
  testkit::TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  sparse(dir.path() / "one", 1000);
  sparse(dir.path() / "a" / "two", 20);
  sparse(dir.path() / "a" / "b" / "three", 3);
  // 5 GiB does not fit in 32 bits, so a sum or file size kept in a narrower type would show up
  // here.
  sparse(dir.path() / "a" / "b" / "big", 5 * GIB);
  testkit::TempDir other;
  sparse(other.path() / "outside", 777);
  fs::create_symlink(other.path(), dir.path() / "a" / "link-to-folder");
  fs::create_symlink(other.path() / "outside", dir.path() / "link-to-file");
  // 1000 + 20 + 3 gives the 1023. A followed link would add the 777 bytes of the outside file,
  // once for each link.
  EXPECT_EQ(offline::disk_bytes(dir.path()), 1023 + 5 * GIB);
  EXPECT_EQ(offline::disk_bytes(dir.path() / "missing"), 0u);
  EXPECT_EQ(offline::disk_bytes(dir.path() / "one"), 0u);  // not a folder
}

TEST(PackDiskTest, DiskSpaceTakesTheLongestMountByWholeComponents) {
  auto info = platform::sim::make_system_info();
  using V = platform::VolumeSpace;
  info->set_volumes(std::vector<platform::sim::SimSystemInfo::Volume>{
      {"/", V{100, 10}}, {"/Volumes/Data", V{200, 20}}, {"/Volumes/Data/inner", V{300, 30}},
      {"/Volumes/Data", V{400, 40}}, {"/home/", V{500, 50}}});
  struct Row {
    std::string path;
    uint64_t total;
  };
  // A mount covers a path only when it ends at a component boundary: "/Volumes/Data" does not
  // cover "/Volumes/DataX", and "/home/" covers "/home/me" but not "/homeless". Those left over
  // fall back to "/" with 100.
  const Row rows[] = {
      {"/Users/me/zoviririz-v1", 100},        {"/Volumes/DataX/zoviririz-v1", 100},
      {"/Volumes/Data/zoviririz-v1", 400},    {"/Volumes/Data", 400},  // the later of two equal mounts
      {"/Volumes/Data/inner/x", 300},         {"/Volumes/Data/innerx", 400},
      {"/home/me", 500},                      {"/homeless", 100},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(offline::disk_space(*info, row.path).total_bytes, row.total) << row.path;
  }
  // Unknown volumes, a path no mount covers and unknown memory are reported as 0, not as an error.
  info->set_volumes(std::nullopt);
  EXPECT_EQ(offline::disk_space(*info, "/x").total_bytes, 0u);
  info->set_volumes(std::vector<platform::sim::SimSystemInfo::Volume>{{"/data", V{1, 1}}});
  EXPECT_EQ(offline::disk_space(*info, "/x").total_bytes, 0u);
  info->set_memory(std::nullopt);
  EXPECT_EQ(offline::hardware(*info).total_bytes, 0u);
}

}  // namespace

namespace {

// The small catalogue tests use in place of the compiled-in one.
TEST(SmallCatalogueTest, SameIdsSmallFilesAndTheTwoTestKinds) {
  auto small = testkit::small_catalogue({.base_url = "http://127.0.0.1:4000"});
  // A reference into "small", which has to stay alive as long as c is used.
  const auto& c = *small.catalogue;
  EXPECT_EQ(c.manifest().size(), 15u);
  ASSERT_EQ(c.pipelines().size(), 6u);
  EXPECT_EQ(c.pipeline(testkit::CHUNKED_TEST_PIPELINE)->kind, offline::PipelineKind::Chunked);
  EXPECT_EQ(ids(*c.pack_files(testkit::WHISPER_TEST_PIPELINE)),
            (std::vector<std::string>{"whisper-base", "speed-sample"}));
  const PackFile& speech = *c.file("speech-small");
  // Size and digest are those of the generated contents, so a file served from them passes the
  // same length and hash checks as a real download.
  EXPECT_EQ(speech.bytes, small.contents.at("speech-small").size());
  EXPECT_EQ(speech.sha256, testkit::sha256_hex(small.contents.at("speech-small")));
  EXPECT_EQ(speech.url, "http://127.0.0.1:4000/v1/" + speech.sha256 + "/speech-small");
  EXPECT_EQ(c.file("standard-linux-x86_64")->archive, "tgz");

  testkit::TempDir dir;
  testkit::put_pack(dir.path(), small, "essential-quick");
  EXPECT_TRUE(offline::pack_availability(dir.path(), *c.pack_files("essential-quick")).downloaded);
  // Nothing is passed as the pack to keep, so the shared files are protected by the downloaded
  // Quick alone. The text model is listed though it is not on disk.
  EXPECT_EQ(ids(offline::exclusive_files(c, dir.path(), "enhanced-polished", std::nullopt)),
            (std::vector<std::string>{"text-qwen4-q5"}));
}

}  // namespace
