// The outside programs a link import runs, pinned: the release of each that
// this build trusts and the SHA-256 digest of its file for each processor.
// A downloaded file is installed only when its digest is the pinned one, so
// whoever serves the release cannot hand the program other code. Moving to a
// newer release is a change here (the version and every digest together).
//
// A digest that is not 64 hexadecimal digits is a placeholder: this build
// knows no trusted file for that processor, and the program refuses to
// download one (link import then needs a yt-dlp installed on the system).
//
// Where the files are fetched from: config/endpoints.h (SORVANE_YT_DLP_URL,
// SORVANE_DENO_URL). Tests pin their own files (import/link_tools.h).
#pragma once

#include <string_view>

namespace config {

struct ToolAsset {
  std::string_view name;    // the release file's name
  std::string_view sha256;  // its digest, lower-case hexadecimal; anything else: not known
};

struct ToolPin {
  std::string_view version;  // the release's tag, as its download folder names it
  ToolAsset x86_64;
  ToolAsset aarch64;
};

// yt-dlp's stand-alone Linux builds (one executable file each).
inline constexpr ToolPin YT_DLP_PIN{
    .version = "2025.10.22",
    .x86_64 = {.name = "yt-dlp_linux", .sha256 = "unpinned"},
    .aarch64 = {.name = "yt-dlp_linux_aarch64", .sha256 = "unpinned"},
};

// Deno's Linux builds (a zip archive holding the executable as "deno").
inline constexpr ToolPin DENO_PIN{
    .version = "2.5.4",
    .x86_64 = {.name = "deno-x86_64-unknown-linux-gnu.zip", .sha256 = "unpinned"},
    .aarch64 = {.name = "deno-aarch64-unknown-linux-gnu.zip", .sha256 = "unpinned"},
};

// The asset for the processor this build runs on; a placeholder (empty name)
// on any other.
constexpr ToolAsset asset_for_this_machine(const ToolPin& pin) {
#if defined(__x86_64__)
  return pin.x86_64;
#elif defined(__aarch64__)
  return pin.aarch64;
#else
  return ToolAsset{};
#endif
}

}  // namespace config
