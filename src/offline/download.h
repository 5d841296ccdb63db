// Bringing one catalogue file onto the disk and proving it: a streamed
// download into "<id>.partial" that resumes with a Range request, falls back
// to the file's second address, hashes the bytes with SHA-256 as they arrive,
// and only when length and digest match the catalogue renames the file to
// "<id>" and writes the marker "<id>.verified" (the digest's text, no line
// end). A later setup takes a file whose length and marker match without
// reading it.
//
//   offline::SetupScope scope(engine, generation, notify);
//   auto st = offline::download_file(scope, engine.options().download, entry, root / entry.id, done);
//   if (!st) return st;          // the sentence for the user (the texts below), or a file error's text
//
// On disk, per file: nothing -> "<id>.partial" (its length is the resume
// point; it survives every failure except a failed final check) -> "<id>"
// -> "<id>" + "<id>.verified". A complete file without a matching marker is
// hashed again: a match gains the marker, a mismatch is removed and fetched
// again.
//
// The phase goes to "verifying" while a file or a resumed prefix is hashed
// and at the final check, back to "downloading" after a resumed prefix;
// downloadedBytes (download base + bytes of this file) reaches the status at
// most once per progress interval. Every status change goes through the
// scope, so a superseded download changes nothing; it stops with "Cancelled"
// at its next chunk (or within a second while the server sends nothing).
//
// Addresses are tried in order, the primary then the fallback; a failure to
// answer or a 4xx/5xx reply writes "[offline] download from <address> failed:
// <reason>" to standard error and moves on. Only https addresses are fetched
// and redirects stay on https. No engine lock is held.
//
// Blocking (network and disk): call it on the blocking pool, one download
// per file at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/sha256.h"
#include "offline/catalogue.h"
#include "offline/setup_scope.h"

namespace offline {

inline constexpr std::string_view UNREACHABLE_TEXT = "Couldn\u2019t reach the download server. Turn on again to resume.";
inline constexpr std::string_view INVALID_RESUME_TEXT = "Invalid resumed download response.";
inline constexpr std::string_view PAUSED_TEXT = "Download paused after a connection error. Turn on to resume.";
inline constexpr std::string_view TOO_LARGE_TEXT = "Download exceeded the expected file size.";
inline constexpr std::string_view VERIFICATION_FAILED_TEXT =
    "Download verification failed. The incomplete file was removed; try again.";

inline constexpr std::string_view PARTIAL_EXTENSION = "partial";
inline constexpr std::string_view VERIFIED_EXTENSION = "verified";

// Files are hashed in blocks of this size. (DownloadOptions: offline/engine.h.)
inline constexpr size_t HASH_BUFFER_BYTES = 8 * 1024 * 1024;

// The file's path with its extension replaced by `extension` (appended when
// it has none): "root/speech-small" -> "root/speech-small.partial",
// "libllama.0.dylib" -> "libllama.0.installing".
std::filesystem::path derived_path(const std::filesystem::path& file, std::string_view extension);

// The SHA-256 state after the first `limit` bytes of the file (all of it
// when shorter), read in HASH_BUFFER_BYTES blocks; a resumed download goes on
// from it. `cancelled` is asked between blocks ("Cancelled").
common::Result<common::Sha256> hash_prefix(const std::filesystem::path& file, uint64_t limit,
                                           const std::function<bool()>& cancelled = {});
// The file's SHA-256 as 64 lower-case hexadecimal digits.
common::Result<std::string> hash_file(const std::filesystem::path& file, const std::function<bool()>& cancelled = {});

// The file has the catalogue's length and its marker holds exactly the
// catalogue's digest (a line end is not accepted). Never fails.
bool is_verified(const std::filesystem::path& file, const PackFile& entry);
// Writes "<id>.verified" with the catalogue's digest.
common::Status write_marker(const std::filesystem::path& file, const PackFile& entry);

// Fetches `entry` into `file` (root / id) unless it is there and proven; see
// above. `base` is what earlier files of the same setup counted toward
// downloadedBytes.
common::Status download_file(const SetupScope& scope, const DownloadOptions& options, const PackFile& entry,
                             const std::filesystem::path& file, uint64_t base);

}  // namespace offline
