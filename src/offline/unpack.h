// Unpacking the model server's release archive into a flat runtime folder,
// and proving that folder again before each launch.
//
//   auto st = offline::unpack(root / "standard-linux-x86_64", root / "runtime", "tgz", cancelled);
//   ...
//   if (auto st = offline::verify_runtime(root / "runtime"); !st) return st;   // before a launch
//
// The folder is flat: every file lands under its bare name, whatever folders
// the archive put it in ("build/bin/llama-server" becomes "llama-server";
// of two entries with one name the later wins). Library links (symbolic or
// hard links of a tar archive) are installed as copies of the file they name,
// resolved over as many passes as there are links, so a link to a link works
// in any archive order; no symbolic link is ever made. Permission bits come
// from the archive without set-id bits and without group or world write.
// Directories and every other entry kind (devices, pipes) are skipped; zip
// directories and zip symbolic links too, and a zip entry whose name is
// absolute or climbs out with ".." stops the unpacking ("Unsafe archive
// path"). "zip" archives are read as zip, anything else as gzip-compressed
// tar.
//
// The archive is unpacked into a new folder beside the target, which then
// takes the target's place in one rename (the old folder is removed): no file
// of an earlier unpacking survives, and a failed or cancelled unpacking
// leaves the old folder as it was. The new folder records the SHA-256 of
// each of its files (RUNTIME_RECORD); verify_runtime checks them.
//
// What an unpacking writes is bounded (UnpackLimits): the bytes of every file
// it makes, holes of a sparse entry and copies of links counted at their full
// length, by a multiple of the archive's size; the entries it reads; and the
// links. A link whose target lies outside the archive (an absolute target, or
// one that climbs above the archive's root) stops the unpacking ("Unsafe
// archive path"), as does passing a bound ("The runtime archive unpacks to
// more than ..."); an entry whose header already announces more than the
// bytes left fails before anything of it is read.
//
// Synchronous and blocking (disk); `cancelled` is asked before every file,
// every pass over the links, and between blocks of a file while it is written
// or hashed ("Cancelled").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace offline {

inline constexpr std::string_view UNSAFE_ARCHIVE_PATH_TEXT = "Unsafe archive path";
inline constexpr std::string_view INVALID_LIBRARY_LINK_TEXT = "Invalid library link";
inline constexpr std::string_view INVALID_LIBRARY_NAME_TEXT = "Invalid library name";
inline constexpr std::string_view INVALID_LIBRARY_TARGET_TEXT = "Invalid library target";
inline constexpr std::string_view UNRESOLVED_LIBRARIES_TEXT = "Could not install runtime libraries.";
inline constexpr std::string_view INVALID_RUNTIME_PATH_TEXT = "Invalid runtime archive path";
inline constexpr std::string_view DAMAGED_RUNTIME_TEXT =
    "The local runtime files are damaged. Retry setup to repair them.";

// A file being written inside the runtime folder before its rename.
inline constexpr std::string_view INSTALLING_EXTENSION = "installing";
// The runtime folder's record of its files: "<sha256>  <name>" lines.
inline constexpr std::string_view RUNTIME_RECORD = ".runtime-digests";

// The most an unpacking writes and reads.
struct UnpackLimits {
  uint64_t bytes = 0;   // bytes of the files made, holes and link copies included
  size_t entries = 0;   // archive entries of any kind
  size_t links = 0;     // symbolic and hard links
};
// A runtime archive unpacks to at most this many times its size, plus the margin.
inline constexpr uint64_t UNPACK_EXPANSION = 16;
inline constexpr uint64_t UNPACK_MARGIN_BYTES = uint64_t{64} << 20;
inline constexpr size_t MAX_RUNTIME_ENTRIES = 4096;
inline constexpr size_t MAX_RUNTIME_LINKS = 512;
// The limits for an archive of `archive_bytes` (its size in the catalogue).
UnpackLimits unpack_limits(uint64_t archive_bytes);

// `limits`: nothing takes them from the archive file's own size.
common::Status unpack(const std::filesystem::path& archive, const std::filesystem::path& target, std::string_view kind,
                      const std::function<bool()>& cancelled = {}, std::optional<UnpackLimits> limits = std::nullopt);

// Every file the folder's record names is a regular file with the recorded
// digest; DAMAGED_RUNTIME_TEXT otherwise (a missing record included). Files
// the record does not name (what the server writes while it runs) are not
// looked at.
common::Status verify_runtime(const std::filesystem::path& dir);

// The bare file name of an archive entry's path ("/" and "\" separate, "."
// parts are dropped); empty when it has none or ends in "..".
std::string bare_name(std::string_view entry_path);

// A zip entry's name is relative and never climbs above the archive's root.
bool stays_inside(std::string_view entry_path);

}  // namespace offline
