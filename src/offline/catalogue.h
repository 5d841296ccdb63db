// What the on-device engine can install: the file manifest (every
// downloadable file with its size, digest and addresses) and the pipelines
// (the quality options, each naming the files it needs), plus the small
// file-system queries over the engine's root folder that tell how much of a
// pack is on disk and which files a pack has to itself.
//
//   auto catalogue = offline::Catalogue::builtin();           // the compiled-in tables
//   auto quick = catalogue->pipeline("essential-quick");      // aliases too ("test-qwen06-only")
//   auto files = catalogue->pack_files(quick->id);            // speech, sample, runtime, projector, cleanup
//   auto [downloaded, cached] = offline::pack_availability(root, *files);
//   auto packs = catalogue->pack_choices(total_memory_bytes);
//
// Tests build a catalogue of small files with the same ids (Catalogue::parse
// over their own tables; tests/support/test_catalogue.h). A Catalogue is
// immutable and may be shared by threads; the disk queries read the disk at
// every call and never fail (what cannot be read counts as absent).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/system_info.h"

namespace offline {

inline constexpr uint64_t GIB = 1073741824;

// The root folder's name inside the application's data folder.
inline constexpr std::string_view ROOT_FOLDER = "zoviririz-v1";
// The file naming the installed pack, in the root.
inline constexpr std::string_view INSTALLED_FILE = "installed";
// Where the runtime archive ("standard-" ids) is unpacked, and any other archive.
inline constexpr std::string_view RUNTIME_FOLDER = "runtime";
inline constexpr std::string_view OTHER_RUNTIME_FOLDER = "enhanced-runtime";
// The model server program inside the runtime folder.
inline constexpr std::string_view SERVER_PROGRAM = "llama-server";
// The speech sample every pack carries for setup's speech check.
inline constexpr std::string_view SPEECH_SAMPLE_ID = "speed-sample";

inline constexpr std::string_view UNKNOWN_PIPELINE_TEXT = "Unknown Zoviririz pipeline.";
inline constexpr std::string_view NO_PIPELINE_SELECTED_TEXT = "No Zoviririz pipeline selected.";
inline constexpr std::string_view UNSUPPORTED_PACK_TEXT = "This quality option is not supported on this platform yet.";
inline constexpr std::string_view REASON_UNSUPPORTED = "Not supported on this platform yet.";
inline constexpr std::string_view REASON_NOT_ENOUGH_MEMORY = "Not enough system memory.";
inline constexpr std::string_view REASON_ELIGIBLE = "Hardware check passed. A local speed check is still required.";

// How audio becomes text.
enum class PipelineKind {
  Batch,    // a speech model transcribes the whole recording; a cleanup model, if any, cleans it
  Chunked,  // as batch, with passes over the audio while it is recorded
  Direct,   // one audio model answers cleaned text, and text requests too
  Whisper,  // speech recognised in the process; a server only for a cleanup model
};
std::string_view kind_word(PipelineKind kind);  // "batch", "chunked", "direct", "whisper"

// One downloadable file.
struct PackFile {
  std::string id;  // also its name in the root (no extension)
  std::string url;
  uint64_t bytes = 0;
  std::string sha256;                   // 64 lower-case hexadecimal digits
  std::optional<std::string> archive;   // "tgz" or "zip" for a runtime archive to unpack
  std::optional<std::string> fallback_url;

  bool operator==(const PackFile&) const = default;
};

// One quality option (the fields the engine reads).
struct Pipeline {
  std::string id;
  PipelineKind kind = PipelineKind::Batch;
  std::string speech;                    // manifest id of the speech or audio model
  std::optional<std::string> projector;  // manifest id of its audio projector
  std::optional<std::string> cleanup;    // manifest id of the text model
  uint64_t minimum_memory_gib = 0;       // installed memory needed to run it
  uint64_t available_memory_gib = 0;     // free memory needed to set it up
  uint64_t max_seconds = 0;              // longest on-device dictation

  // Whether it answers text requests (edit, translate, notes).
  bool supports_text() const { return kind == PipelineKind::Direct || cleanup.has_value(); }
};

// What the engine reports of one pipeline. pack_choices fills id,
// download_bytes, eligible and reason; the status fills the rest.
struct Pack {
  std::string id;
  uint64_t download_bytes = 0;  // 0 when the pack has no files on this platform
  bool downloaded = false;
  uint64_t cached_bytes = 0;
  uint64_t removable_bytes = 0;
  bool eligible = false;
  std::string reason;

  bool operator==(const Pack&) const = default;
};

// The runtime archive this build runs: "standard-" + operating system +
// "-" + processor ("standard-linux-x86_64").
std::string build_runtime_id();

class Catalogue {
 public:
  // Reads both tables (strict JSON: a missing required key, a key given
  // twice or a value of the wrong type fails, "invalid_catalogue").
  // `runtime_id` names the runtime archive packs use.
  static common::Result<Catalogue> parse(std::string_view manifest_json, std::string_view pipelines_json,
                                         std::string runtime_id = build_runtime_id());
  // The compiled-in tables. They are part of the build: tables that do not
  // read end the program ("checked-in manifest" / "checked-in pipelines").
  static std::shared_ptr<const Catalogue> builtin();

  const std::vector<PackFile>& manifest() const { return manifest_; }
  const std::vector<Pipeline>& pipelines() const { return pipelines_; }
  const std::string& runtime_id() const { return runtime_id_; }

  // The pipeline of that id or of its test alias, with its own id;
  // UNKNOWN_PIPELINE_TEXT otherwise (ids are case-sensitive).
  common::Result<Pipeline> pipeline(std::string_view id) const;
  // The pack's files in their fixed order: speech, the speech sample, the
  // runtime archive (not for a whisper pipeline without cleanup), projector,
  // cleanup. UNSUPPORTED_PACK_TEXT when one has no manifest entry.
  common::Result<std::vector<PackFile>> pack_files(std::string_view pipeline_id) const;
  // One Pack per pipeline in table order, judged on installed memory and
  // platform support only.
  std::vector<Pack> pack_choices(uint64_t total_memory_bytes) const;
  // The manifest entry, or nullptr.
  const PackFile* file(std::string_view id) const;

  // The same catalogue with the scheme and host of every primary address
  // replaced by `primary` and of every fallback address by `upstream` (an
  // empty text keeps those addresses as they are): the download hosts are
  // configuration (config/endpoints.h).
  Catalogue with_hosts(std::string_view primary, std::string_view upstream) const;

 private:
  std::vector<PackFile> manifest_;
  std::vector<Pipeline> pipelines_;
  std::string runtime_id_;
};

// The compiled-in tables' text (catalogue_tables.cpp).
std::string_view builtin_manifest_json();
std::string_view builtin_pipelines_json();

// --- the root folder -------------------------------------------------------

// The application's data folder joined with ROOT_FOLDER (not created), or
// the data folder lookup's error.
common::Result<std::filesystem::path> engine_root();

struct Availability {
  bool downloaded = false;    // every file complete (present at its full size)
  uint64_t cached_bytes = 0;  // complete files plus partial downloads no longer than the file
  bool operator==(const Availability&) const = default;
};
// An empty list is (false, 0). Digests are not checked here.
Availability pack_availability(const std::filesystem::path& root, const std::vector<PackFile>& files);

// The pack's files that no other needed pack uses: a pack protects its files
// when it is fully downloaded or is `keep` (the pack in use). Only other
// packs protect files. Pack order; empty when the pack has no files.
std::vector<PackFile> exclusive_files(const Catalogue& catalogue, const std::filesystem::path& root,
                                      std::string_view pack, std::optional<std::string_view> keep);

// What removing the pack would free: of each exclusive file its partial
// download, its complete file, and for an archive the folder it unpacks into.
uint64_t removable_bytes(const Catalogue& catalogue, const std::filesystem::path& root, std::string_view pack,
                         std::optional<std::string_view> keep);

// One look at a root folder: each file's size is read once, when first
// asked, so a status that asks about every pack stats each file only once.
// Not for sharing between threads; what changes on disk after a size was
// read is not seen.
class RootView {
 public:
  explicit RootView(std::filesystem::path root);
  const std::filesystem::path& root() const { return root_; }
  // The length of the regular file <root>/<id> (links not followed).
  std::optional<uint64_t> file(const std::string& id);
  // The length of the regular file <root>/<id>.partial.
  std::optional<uint64_t> partial(const std::string& id);
  Availability availability(const std::vector<PackFile>& files);
  std::vector<PackFile> exclusive_files(const Catalogue& catalogue, std::string_view pack,
                                        std::optional<std::string_view> keep);
  uint64_t removable_bytes(const Catalogue& catalogue, std::string_view pack, std::optional<std::string_view> keep);
  // disk_bytes of the folder <root>/<name>, walked once.
  uint64_t folder(std::string_view name);
  // disk_bytes of the root itself (its folders walked once, shared with
  // folder(); the sizes of its files, read on the way, answer file() and
  // partial() from then on).
  uint64_t total();

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<uint64_t>>> sizes_;  // name in the root, its size
  std::vector<std::pair<std::string, uint64_t>> folders_;                // folder in the root, its bytes
  bool listed_ = false;  // sizes_ holds every regular file of the root
  std::optional<uint64_t> size_of(const std::string& name);
};

// The folder an archive of that id unpacks into (RUNTIME_FOLDER for
// "standard-" ids, OTHER_RUNTIME_FOLDER otherwise).
std::string_view unpack_folder(std::string_view archive_id);

// The canonical id of the pack named by the root's "installed" file
// (trimmed); nothing when the file is missing, unreadable or names no pipeline.
std::optional<std::string> installed(const Catalogue& catalogue, const std::filesystem::path& root);

// Bytes of the regular files below `dir`, symbolic links not followed; 0 for
// a folder that cannot be listed.
uint64_t disk_bytes(const std::filesystem::path& dir);

// The volume holding `path`: the mount point that is its longest prefix by
// whole components (the later one on a tie); (0, 0) when none or unreadable.
platform::VolumeSpace disk_space(const platform::SystemInfo& info, const std::filesystem::path& path);

// Installed and available memory; (0, 0) when unreadable.
platform::MemoryFigures hardware(const platform::SystemInfo& info);

}  // namespace offline
