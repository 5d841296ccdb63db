// The outside programs a link import runs: yt-dlp, which fetches the media
// behind a link, and Deno, the script runtime yt-dlp needs for some sites.
//
//   import::LinkTools tools(import::LinkToolOptions::configured(), now);
//   auto yt_dlp = tools.yt_dlp();          // installed, or fetched and verified now
//   if (!yt_dlp) return yt_dlp.error();    // a sentence for the user
//   ... a run failed: tools.refresh(); run again ...
//   auto deno = tools.install_deno();
//
// A yt-dlp found on the search path (a distribution or pip package the user
// keeps current) is used as it is and nothing is downloaded. Otherwise the
// programs live in "tools" in the program's data folder (made 0700, so no
// other user can swap them), fetched over https from the configured release
// folders and installed (0755, through "<name>.download" and one rename)
// only when the file's SHA-256 digest is the one this build pins
// (config/link_tools.h); nothing is left behind when it is not.
//
// yt-dlp is never asked to replace itself. Instead, a yt-dlp last checked
// more than 86,400 seconds ago (or at a time in the future) is checked
// against its pin before use, and so is one whose run failed: a file that
// differs is fetched and installed again. A check renews the file's time
// stamp, so it happens at most once a day before downloads.
//
// Blocking (network and disk): the import's own thread on the blocking pool.
// Only one import runs at a time, so installations never overlap.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace import {

inline constexpr std::string_view TOOL_FETCH_FAILED = "Couldn't get the link downloader. Check your connection and try again.";
inline constexpr std::string_view TOOL_NOT_PINNED =
    "This copy of Sorvane has no verified link downloader for this computer. Install yt-dlp on this computer "
    "to import links.";

// A release file and the digest it must have.
struct PinnedAsset {
  std::string address;  // the whole download address
  std::string sha256;   // lower-case hexadecimal; anything else is a placeholder
};

struct LinkToolOptions {
  std::filesystem::path tools_dir;  // empty: the data folder could not be found
  PinnedAsset yt_dlp;
  PinnedAsset deno;
  // Folders searched for a system yt-dlp, as PATH lists them; empty: none.
  std::string search_path;
  // Tests only: a PEM bundle trusted instead of the system store.
  std::string ca_file;
  std::chrono::milliseconds request_budget{300'000};

  // The program's own: "tools" in the data folder, the release folders of
  // config/endpoints.h with this processor's pinned assets, PATH. With the
  // test channel on, SORVANE_TEST_YT_DLP_SHA256 and SORVANE_TEST_DENO_SHA256
  // pin a test's own files and the test CA is trusted.
  static LinkToolOptions configured();
};

inline constexpr int64_t STAMP_SECONDS = 86'400;

class LinkTools {
 public:
  // `now`: the App's wall clock.
  LinkTools(LinkToolOptions options, std::function<std::chrono::system_clock::time_point()> now);

  // The yt-dlp to run: the system's, the installed one (checked against its
  // pin when its stamp is stale), or one fetched now.
  common::Result<std::filesystem::path> yt_dlp();
  // After a failed run: the installed yt-dlp checked against its pin,
  // installed again when it differs. Nothing for a system yt-dlp.
  common::Status refresh();

  // "deno" in the tools folder, when it is there.
  std::optional<std::filesystem::path> deno() const;
  // Fetches the archive, takes its entry named exactly "deno" and installs it.
  common::Result<std::filesystem::path> install_deno();

  // Whether a yt-dlp can be had at all: one on the search path, one
  // installed, or a pinned one to fetch. A start checks it before it makes
  // a meeting.
  bool obtainable() const;

  // "tools" made (0700) when missing; its error text otherwise.
  common::Result<std::filesystem::path> tools_dir() const;

  const LinkToolOptions& options() const { return options_; }

 private:
  common::Result<std::string> fetch_verified(const PinnedAsset& asset) const;
  common::Status check_against_pin(const std::filesystem::path& file);

  LinkToolOptions options_;
  std::function<std::chrono::system_clock::time_point()> now_;
};

// "program" in the first folder of `search_path` (":"-separated, absolute
// folders only) that holds it as an executable regular file.
std::optional<std::filesystem::path> find_on_path(std::string_view search_path, std::string_view program);

// Writes `bytes` to "<target>.download" (0755), then renames it over
// `target`; the temporary file goes again when any step fails.
common::Status install_program(const std::filesystem::path& target, std::string_view bytes);

}  // namespace import
