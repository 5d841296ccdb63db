// One media link made into one local file: yt-dlp (import/link_tools.h) runs
// as a child with a fixed command line and reports in a small line protocol
// of its own, set up through its print and progress templates:
//
//   P <downloaded bytes> <total bytes> <estimated total bytes>
//   I <length in seconds> <title as JSON>
//   C <channel, else uploader, as JSON>
//   D <description as JSON>
//   F <path of the finished file as JSON>
//
// Every field a web page controls travels JSON-encoded and is read back as
// JSON, so a title with line breaks in it stays one title and cannot forge a
// length or a path. The finished file counts only when it is a regular file
// directly in the target folder named "source.<ext>". The command line ends
// its options with "--" before the link, and "--ignore-config" keeps a
// user's own yt-dlp configuration from changing what is printed.
//
//   auto fetched = import::download_link(tools, link.text, folder, 60, {.progress = report, .stop = stop});
//   if (!fetched) return fail(fetched.error().message);   // a sentence, or "cancelled"
//
// A media length over the limit (known from the I line) ends the run at
// once. A failed run is tried again at most twice: once after the installed
// yt-dlp was checked against its pin, and for YouTube links once more after
// Deno was installed. Stop is asked after every output line and at least
// every 50 ms; the child and everything it started are killed and reaped on
// every way out, and both of its pipes are read all along.
//
// Blocking: the import's own thread on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "import/link_tools.h"

namespace import {

inline constexpr std::string_view LINK_START_FAILED = "Couldn't start the link downloader.";
inline constexpr std::string_view LINK_DOWNLOAD_FAILED = "Couldn't download that link. Check your connection and try again.";
inline constexpr std::string_view LINK_NO_MEDIA = "Sorvane couldn't find audio or video at that link.";
inline constexpr std::string_view LINK_CANCELLED = "cancelled";

struct Fetched {
  std::filesystem::path path;
  std::optional<std::string> title;
  std::optional<std::string> channel;
  std::optional<std::string> description;
};

namespace line {
struct Info {
  std::optional<uint64_t> minutes;
  std::optional<std::string> title;
};
struct Channel {
  std::string name;
};
struct Description {
  std::string text;
};
struct Progress {
  uint64_t percent;
};
struct File {
  std::string path;
};
}  // namespace line
using Line = std::variant<line::Info, line::Channel, line::Description, line::Progress, line::File>;

// One output line of the protocol above; nothing for any other line.
std::optional<Line> parse_line(std::string_view text);

// The failure names something no retry mends (an unsupported address, a
// private or missing video, a sign-in, a country block, a 404).
bool permanent(std::string_view stderr_text);
// The sentence for the user from yt-dlp's last "ERROR: " line.
std::string error_message(std::string_view stderr_text);

// yt-dlp's arguments for one run (the program itself not included).
std::vector<std::string> download_arguments(const std::optional<std::filesystem::path>& deno,
                                            const std::filesystem::path& folder, std::string_view link);

struct DownloadCallbacks {
  std::function<void(uint64_t percent)> progress;
  std::function<bool()> stop;
};

common::Result<Fetched> download_link(LinkTools& tools, std::string_view link, const std::filesystem::path& folder,
                                      uint64_t max_minutes, const DownloadCallbacks& callbacks);

}  // namespace import
