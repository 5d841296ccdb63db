/*
 * Reads the manifest and pipeline tables into a catalogue, works out which files a pack needs, and
 * measures how much of them lies in the engine's root folder. The tables become two vectors
 * searched by id; pack_files joins them, and pack_choices and the removal queries build on that
 * join. RootView does the measuring and remembers the sizes and folder totals it has read, while
 * the free functions that take a root and a pack make a fresh view for each call. The last
 * functions look up the installed pack, the volume holding a path and the memory figures.
 */
#include "offline/catalogue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"
#include "offline/codes.h"
#include "platform/paths.h"

namespace offline {
namespace {

namespace fs = std::filesystem;
namespace sj = common::strict_json;

common::Error invalid(std::string message) { return common::Error(codes::INVALID_CATALOGUE, std::move(message)); }

// One bad entry rejects the whole table, so a caller never receives a partial manifest.
common::Result<std::vector<PackFile>> read_manifest(std::string_view text) {
  auto value = sj::parse(text);
  if (!value) return invalid("manifest: " + value.error().message);
  if (!value->is_array()) return invalid("manifest: not an array");
  std::vector<PackFile> out;
  for (size_t i = 0; i < value->size(); ++i) {
    sj::ObjectReader r((*value)[i], "manifest entry " + std::to_string(i));
    PackFile f;
    f.id = r.required<std::string>("id");
    f.url = r.required<std::string>("url");
    f.bytes = r.required<uint64_t>("bytes");
    f.sha256 = r.required<std::string>("sha256");
    f.archive = r.optional<std::string>("archive");
    f.fallback_url = r.optional<std::string>("fallback_url");
    // The fields above are read without checks in between; this one test covers them all before
    // the entry is kept.
    if (!r.ok()) return invalid("manifest: " + r.error().message);
    out.push_back(std::move(f));
  }
  return out;
}

// The inverse of kind_word: a new kind needs its word in both, or its pipelines fail to parse.
std::optional<PipelineKind> kind_of(std::string_view word) {
  if (word == "batch") return PipelineKind::Batch;
  if (word == "chunked") return PipelineKind::Chunked;
  if (word == "direct") return PipelineKind::Direct;
  if (word == "whisper") return PipelineKind::Whisper;
  return std::nullopt;
}

common::Result<std::vector<Pipeline>> read_pipelines(std::string_view text) {
  auto value = sj::parse(text);
  if (!value) return invalid("pipelines: " + value.error().message);
  if (!value->is_array()) return invalid("pipelines: not an array");
  std::vector<Pipeline> out;
  for (size_t i = 0; i < value->size(); ++i) {
    sj::ObjectReader r((*value)[i], "pipeline " + std::to_string(i));
    Pipeline p;
    p.id = r.required<std::string>("id");
    const auto kind = r.required<std::string>("kind");
    p.speech = r.required<std::string>("speech");
    p.projector = r.optional<std::string>("projector");
    p.cleanup = r.optional<std::string>("cleanup");
    p.minimum_memory_gib = r.required<uint64_t>("minimumMemoryGiB");
    p.available_memory_gib = r.required<uint64_t>("availableMemoryGiB");
    p.max_seconds = r.required<uint64_t>("maxSeconds");
    // The word is looked up only once the fields have read well, so a missing "kind" is reported
    // as such and not as an unknown variant.
    if (r.ok()) {
      if (auto k = kind_of(kind)) {
        p.kind = *k;
      } else {
        r.fail("pipeline " + std::to_string(i) + ": kind: unknown variant \"" + kind + "\"");
      }
    }
    if (!r.ok()) return invalid("pipelines: " + r.error().message);
    out.push_back(std::move(p));
  }
  return out;
}

// Other ids pass through unchanged and are left for the lookup to judge. The result may view the
// caller's text, so it must not outlive it.
std::string_view canonical_alias(std::string_view id) {
  if (id == "test-qwen06-only") return "essential-quick";
  if (id == "test-qwen17-only") return "essential-clear";
  if (id == "test-voxtral") return "essential-natural";
  if (id == "test-qwen4-q5") return "enhanced-polished";
  return id;
}

// A regular file's length (symbolic links not followed), or nothing.
std::optional<uint64_t> regular_file_size(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a regular file is turned away before
  // file_size, which would follow it.
  const auto st = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  const auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(size);
}

// Calls `entry(name, is_folder, size)` for each folder and regular file in
// `dir` (sizes of regular files; links and other entries are left out),
// reading each entry's kind from the listing where the file system gives it,
// so a folder costs no stat and a file one. Nothing for a folder that cannot
// be listed. `dir` itself may be reached through a link only when
// `follow_link`.
void walk_folder(const fs::path& dir, const std::function<void(std::string_view, bool, uint64_t)>& entry,
                 bool follow_link = true) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return;
  // Once this succeeds the stream owns fd and closedir releases it; on failure fd still has to be
  // closed by hand.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    struct stat st{};
    // A regular file needs the stat for its length, an unknown entry for its kind as well.
    const bool need_stat = type == DT_REG || type == DT_UNKNOWN;
    if (need_stat) {
      // An entry that disappears between the listing and the stat is skipped, and the walk goes
      // on.
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Links, sockets and other kinds become DT_UNKNOWN, which matches neither branch below.
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      entry(name, true, 0);
    } else if (type == DT_REG) {
      entry(name, false, static_cast<uint64_t>(st.st_size));
    }
  }
  ::closedir(d);  // closes fd
}

// Whether `mount` is `path` or one of its ancestors, by whole components.
bool mount_holds(const fs::path& mount, const fs::path& path) {
  // Comparing components and not characters keeps "/mnt" from holding "/mntx/a", while it does
  // hold "/mnt/a" and "/mnt" itself.
  auto m = mount.begin();
  auto p = path.begin();
  for (; m != mount.end(); ++m, ++p) {
    if (m->empty()) continue;  // the trailing "" of "/mnt/" names no component
    if (p == path.end() || *m != *p) return false;
  }
  return true;
}

}  // namespace

std::string_view kind_word(PipelineKind kind) {
  switch (kind) {
    case PipelineKind::Batch: return "batch";
    case PipelineKind::Chunked: return "chunked";
    case PipelineKind::Direct: return "direct";
    case PipelineKind::Whisper: return "whisper";
  }
  // Reached only by a value outside the enumerators. With no default case above, compilers can
  // warn when a new kind is left out.
  return "batch";
}

// The result must match a manifest id exactly. On a platform without such an entry, pack_files
// refuses each pack that needs the runtime.
std::string build_runtime_id() {
#if defined(__APPLE__)
  const char* os = "macos";
#elif defined(_WIN32)
  const char* os = "windows";
#elif defined(__linux__)
  const char* os = "linux";
#else
  const char* os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  const char* arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  const char* arch = "aarch64";
#else
  const char* arch = "unknown";
#endif
  return std::string("standard-") + os + "-" + arch;
}

// File ids named by pipelines are not checked against the manifest here; a missing one surfaces
// later as the error of pack_files.
common::Result<Catalogue> Catalogue::parse(std::string_view manifest_json, std::string_view pipelines_json,
                                           std::string runtime_id) {
  auto manifest = read_manifest(manifest_json);
  if (!manifest) return manifest.error();
  auto pipelines = read_pipelines(pipelines_json);
  if (!pipelines) return pipelines.error();
  Catalogue c;
  c.manifest_ = std::move(*manifest);
  c.pipelines_ = std::move(*pipelines);
  c.runtime_id_ = std::move(runtime_id);
  return c;
}

// Uses the same readers as parse, but prints the reason and aborts on failure, so the returned
// pointer is never null.
std::shared_ptr<const Catalogue> Catalogue::builtin() {
  auto manifest = read_manifest(builtin_manifest_json());
  if (!manifest) {
    std::fprintf(stderr, "checked-in manifest: %s\n", manifest.error().message.c_str());
    std::abort();
  }
  auto pipelines = read_pipelines(builtin_pipelines_json());
  if (!pipelines) {
    std::fprintf(stderr, "checked-in pipelines: %s\n", pipelines.error().message.c_str());
    std::abort();
  }
  auto c = std::make_shared<Catalogue>();
  c->manifest_ = std::move(*manifest);
  c->pipelines_ = std::move(*pipelines);
  c->runtime_id_ = build_runtime_id();
  return c;
}

namespace {

// `url` with its scheme and host replaced by `base` ("https://host[:port]").
std::string rehost(const std::string& url, std::string_view base) {
  const size_t scheme = url.find("://");
  if (base.empty() || scheme == std::string::npos) return url;
  // Starts past the three characters of "://", so the first slash found opens the path. With
  // "https" the separator is at 5 and the search begins at 8; an address without a path becomes
  // just the base.
  const size_t path = url.find('/', scheme + 3);
  return std::string(base) + (path == std::string::npos ? std::string() : url.substr(path));
}

}  // namespace

// Changes a copy, so holders of this catalogue see no difference. A file without a fallback
// address does not gain one.
Catalogue Catalogue::with_hosts(std::string_view primary, std::string_view upstream) const {
  Catalogue c = *this;
  for (auto& f : c.manifest_) {
    f.url = rehost(f.url, primary);
    if (f.fallback_url) f.fallback_url = rehost(*f.fallback_url, upstream);
  }
  return c;
}

// Returns a copy carrying the table's own id, so a caller that asked by alias can compare the
// result with other canonical ids.
common::Result<Pipeline> Catalogue::pipeline(std::string_view id) const {
  const std::string_view wanted = canonical_alias(id);
  for (const auto& p : pipelines_) {
    if (p.id == wanted) return p;
  }
  return common::Error(codes::UNKNOWN_PIPELINE, std::string(UNKNOWN_PIPELINE_TEXT));
}

common::Result<std::vector<PackFile>> Catalogue::pack_files(std::string_view pipeline_id) const {
  auto p = pipeline(pipeline_id);
  if (!p) return p.error();
  std::vector<std::string> ids = {p->speech, std::string(SPEECH_SAMPLE_ID)};
  // A whisper pipeline without a cleanup model runs no server, so it is the one case that skips
  // the runtime archive.
  if (!(p->kind == PipelineKind::Whisper && !p->cleanup)) ids.push_back(runtime_id_);
  if (p->projector) ids.push_back(*p->projector);
  if (p->cleanup) ids.push_back(*p->cleanup);
  std::vector<PackFile> files;
  for (const auto& id : ids) {
    const PackFile* f = file(id);
    // One missing entry fails the whole pack, so a returned list is always complete.
    if (f == nullptr) return common::Error(codes::UNSUPPORTED_PACK, std::string(UNSUPPORTED_PACK_TEXT));
    files.push_back(*f);
  }
  return files;
}

std::vector<Pack> Catalogue::pack_choices(uint64_t total_memory_bytes) const {
  std::vector<Pack> packs;
  for (const auto& p : pipelines_) {
    Pack pack;
    pack.id = p.id;
    auto files = pack_files(p.id);
    // An unsupported pack stays in the list with its reason and a download size of 0, which keeps
    // the result in step with the table.
    if (!files) {
      pack.reason = std::string(REASON_UNSUPPORTED);
    } else {
      for (const auto& f : *files) pack.download_bytes += f.bytes;
      // The first test stops the multiplication from wrapping: UINT64_MAX / GIB is 17179869183,
      // and a larger minimum counts as not enough. A minimum of 8 needs at least 8589934592 bytes.
      const bool enough = p.minimum_memory_gib <= UINT64_MAX / GIB && total_memory_bytes >= p.minimum_memory_gib * GIB;
      pack.reason = std::string(enough ? REASON_ELIGIBLE : REASON_NOT_ENOUGH_MEMORY);
    }
    // Derived from the reason chosen above, so the flag and the text cannot disagree.
    pack.eligible = pack.reason == REASON_ELIGIBLE;
    packs.push_back(std::move(pack));
  }
  return packs;
}

// The pointer leads into this catalogue's own manifest, so it must not be used after the catalogue
// is gone. Of entries with the same id, the first wins.
const PackFile* Catalogue::file(std::string_view id) const {
  for (const auto& f : manifest_) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

common::Result<fs::path> engine_root() {
  auto data = platform::app_data_dir();
  if (!data) {
    return common::Error(codes::NO_DATA_FOLDER, "The application data folder is unknown: HOME is not set.");
  }
  return *data / std::string(ROOT_FOLDER);
}

RootView::RootView(fs::path root) : root_(std::move(root)) {}

// Absence is remembered too, as an empty size, so a missing file is also looked up once. After
// total() has listed the root, a name not in sizes_ is absent and the disk is not asked.
std::optional<uint64_t> RootView::size_of(const std::string& name) {
  for (const auto& [n, size] : sizes_) {
    if (n == name) return size;
  }
  if (listed_) return std::nullopt;
  auto size = regular_file_size(root_ / name);
  sizes_.emplace_back(name, size);
  return size;
}

std::optional<uint64_t> RootView::file(const std::string& id) { return size_of(id); }
std::optional<uint64_t> RootView::partial(const std::string& id) { return size_of(id + ".partial"); }

Availability RootView::availability(const std::vector<PackFile>& files) {
  // Without this, an empty list would pass the loop untouched and come out as downloaded.
  if (files.empty()) return {false, 0};
  Availability a{true, 0};
  for (const auto& f : files) {
    // A complete file counts only at its exact size; otherwise its partial download may count. For
    // a file of 100 bytes, a partial of 40 adds 40 and one of 120 adds nothing, and either way the
    // pack is not downloaded.
    if (auto size = file(f.id); size && *size == f.bytes) {
      a.cached_bytes += *size;
      continue;
    }
    a.downloaded = false;
    if (auto p = partial(f.id); p && *p <= f.bytes) a.cached_bytes += *p;
  }
  return a;
}

std::vector<PackFile> RootView::exclusive_files(const Catalogue& catalogue, std::string_view pack,
                                                std::optional<std::string_view> keep) {
  auto own = catalogue.pack_files(pack);
  if (!own) return {};
  const auto self = catalogue.pipeline(pack);
  // Uses the canonical id, since a pack asked for by alias would otherwise meet itself in the loop
  // and protect its own files.
  const std::string self_id = self ? self->id : std::string(pack);
  std::set<std::string> protected_ids;
  for (const auto& other : catalogue.pipelines()) {
    if (other.id == self_id) continue;
    auto files = catalogue.pack_files(other.id);
    if (!files) continue;
    // `keep` is compared as it stands, so it must be a canonical id and not an alias. The kept
    // pack protects its files even when it is only partly downloaded.
    if ((keep && other.id == *keep) || availability(*files).downloaded) {
      for (const auto& f : *files) protected_ids.insert(f.id);
    }
  }
  std::vector<PackFile> out;
  for (auto& f : *own) {
    if (!protected_ids.contains(f.id)) out.push_back(std::move(f));
  }
  return out;
}

uint64_t RootView::removable_bytes(const Catalogue& catalogue, std::string_view pack,
                                   std::optional<std::string_view> keep) {
  uint64_t total = 0;
  for (const auto& f : exclusive_files(catalogue, pack, keep)) {
    // A partial and a complete file can exist side by side, so both are added; an absent one adds
    // 0.
    total += partial(f.id).value_or(0);
    total += file(f.id).value_or(0);
    if (f.archive) total += folder(unpack_folder(f.id));
  }
  return total;
}

// Remembers each folder's total by name, so removable_bytes for several packs and total() share
// one walk.
uint64_t RootView::folder(std::string_view name) {
  for (const auto& [n, bytes] : folders_) {
    if (n == name) return bytes;
  }
  const uint64_t bytes = disk_bytes(root_ / std::string(name));
  folders_.emplace_back(std::string(name), bytes);
  return bytes;
}

uint64_t RootView::total() {
  uint64_t sum = 0;
  // Drops sizes from earlier single lookups, absences included; size_of takes the first match, so
  // a stale entry would hide the one from this listing.
  sizes_.clear();
  walk_folder(root_, [&](std::string_view name, bool is_folder, uint64_t size) {
    if (is_folder) {
      sum += folder(name);
    } else {
      sum += size;
      sizes_.emplace_back(std::string(name), size);
    }
  });
  // Set after the walk, when sizes_ is filled. If the root could not be listed, sizes_ is empty
  // and its files count as absent from here on.
  listed_ = true;
  return sum;
}

Availability pack_availability(const fs::path& root, const std::vector<PackFile>& files) {
  return RootView(root).availability(files);
}

std::vector<PackFile> exclusive_files(const Catalogue& catalogue, const fs::path& root, std::string_view pack,
                                      std::optional<std::string_view> keep) {
  return RootView(root).exclusive_files(catalogue, pack, keep);
}

uint64_t removable_bytes(const Catalogue& catalogue, const fs::path& root, std::string_view pack,
                         std::optional<std::string_view> keep) {
  return RootView(root).removable_bytes(catalogue, pack, keep);
}

std::string_view unpack_folder(std::string_view archive_id) {
  return archive_id.starts_with("standard-") ? RUNTIME_FOLDER : OTHER_RUNTIME_FOLDER;
}

std::optional<std::string> installed(const Catalogue& catalogue, const fs::path& root) {
  std::ifstream in(root / std::string(INSTALLED_FILE), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // Space and the control characters from tab to carriage return. Taking an unsigned char keeps
  // bytes above 127 from turning negative.
  const auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(text.back())) text.pop_back();
  size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  // The lookup also resolves aliases, so a file holding a test alias yields the canonical id.
  auto p = catalogue.pipeline(std::string_view(text).substr(start));
  if (!p) return std::nullopt;
  return p->id;
}

namespace {

// Sums file lengths, not allocated blocks. Each level keeps its folder open while deeper ones are
// walked, so descriptors in use grow with the depth.
uint64_t folder_bytes(const fs::path& dir, bool follow_link) {
  uint64_t sum = 0;
  walk_folder(
      dir,
      [&](std::string_view name, bool is_folder, uint64_t size) {
        // Only the starting folder may be reached through a link; passing false makes the open
        // fail if a subfolder has been replaced by a link since it was listed.
        sum += is_folder ? folder_bytes(dir / std::string(name), false) : size;
      },
      follow_link);
  return sum;
}

}  // namespace

uint64_t disk_bytes(const fs::path& dir) { return folder_bytes(dir, true); }

platform::VolumeSpace disk_space(const platform::SystemInfo& info, const fs::path& path) {
  auto points = info.mount_points();
  if (!points) return {};
  // Normalising works on the text alone, so the path need not exist, and a ".." cannot make it
  // match the wrong mount.
  const fs::path target = path.lexically_normal();
  std::optional<std::string> best;
  for (const auto& point : *points) {
    if (!mount_holds(fs::path(point).lexically_normal(), target)) continue;
    // Each candidate holds the target, so the longest is the most deeply nested: for "/home/a",
    // "/home" (5) beats "/" (1). On equal lengths the later mount point replaces the earlier.
    if (!best || point.size() >= best->size()) best = point;
  }
  if (!best) return {};
  return info.volume_space(*best).value_or(platform::VolumeSpace{});
}

platform::MemoryFigures hardware(const platform::SystemInfo& info) {
  return info.memory().value_or(platform::MemoryFigures{});
}

}  // namespace offline
