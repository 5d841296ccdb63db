/*
 * Runs yt-dlp as a child process to fetch one link, reads its tagged output lines and decides
 * whether to try again. download_link picks the program, run_once starts it and passes each line
 * to parse_line, and the values found collect in one Fetched. A run ends as a Fetched, a final
 * Error or a Retry carrying standard error, and only a Retry can lead to another run. The
 * templates in download_arguments and the tags in parse_line are two halves of one format, so they
 * must change together.
 */
#include "import/link_download.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/run_program.h"
#include "common/strict_json.h"
#include "import/link_address.h"
#include "text/unicode.h"

namespace import {

namespace fs = std::filesystem;

namespace {

// yt-dlp's standard error is small (--quiet, --no-warnings); its last error
// line is the one that counts, so keep plenty.
constexpr size_t STDERR_BYTES = 1024 * 1024;

// The whole text must be a number: "12.5" gives 12.5, while "12x", "NA" and an empty text give
// nothing.
std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> positive(std::string_view text) {
  auto value = number(text);
  // Written as !(x > 0) so that NaN, which from_chars reads from "nan", is refused along with zero
  // and negatives.
  if (!value || !(*value > 0)) return std::nullopt;
  return value;
}

// A JSON string; nothing for null, another type or text that is not JSON
// (such as the "NA" yt-dlp prints for a field it lacks).
std::optional<std::string> json_text(std::string_view text) {
  auto value = common::strict_json::parse(text);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Trimmed; nothing when empty or "NA".
std::optional<std::string> named(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = text::unicode::trim(*text);
  if (trimmed.empty() || trimmed == "NA") return std::nullopt;
  return std::string(trimmed);
}

// Nothing is reported until some bytes have arrived and a total is known, so "0 1000 NA" gives no
// progress. "250 NA 1000" falls back to the estimate in the third field and gives 25.
std::optional<Line> progress_line(std::string_view rest) {
  std::vector<std::string_view> fields;
  while (fields.size() < 3) {
    const size_t gap = rest.find(' ');
    fields.push_back(rest.substr(0, gap));
    if (gap == std::string_view::npos) break;
    rest.remove_prefix(gap + 1);
  }
  auto done = positive(fields[0]);
  if (!done) return std::nullopt;
  std::optional<double> total = fields.size() > 1 ? positive(fields[1]) : std::nullopt;
  if (!total && fields.size() > 2) total = positive(fields[2]);
  if (!total) return std::nullopt;
  // Downloaded bytes can pass an estimated total, hence the clamp. The cast then drops the
  // fraction, so 99.9 is reported as 99.
  const double percent = std::clamp(*done / *total * 100.0, 0.0, 100.0);
  return line::Progress{static_cast<uint64_t>(percent)};
}

// Length and title are independent: either may be missing and the line still counts. The length
// comes first because it has no spaces, so everything after the first gap is the title's JSON,
// spaces included.
std::optional<Line> info_line(std::string_view rest) {
  const size_t gap = rest.find(' ');
  const std::string_view length = rest.substr(0, gap);
  line::Info info;
  if (gap != std::string_view::npos) info.title = named(json_text(rest.substr(gap + 1)));
  if (auto seconds = positive(length)) {
    // Rounds up, so a limit of 60 minutes admits 3600 seconds (60) but not 3601 (61).
    const double minutes = std::ceil(*seconds / 60.0);
    constexpr double top = static_cast<double>(std::numeric_limits<uint64_t>::max());
    // Casting a double beyond the range of uint64_t is undefined, so huge values, infinity
    // included, become the largest integer.
    info.minutes = minutes >= top ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(std::max(0.0, minutes));
  }
  return info;
}

// The finished file, when it is a regular file (not a link to one) directly
// in the target folder and named "source.<ext>".
std::optional<fs::path> accepted_file(const std::string& printed, const fs::path& folder) {
  const fs::path path(printed);
  const std::string name = path.filename().string();
  if (!path.is_absolute() || name.size() <= 7 || !name.starts_with("source.")) return std::nullopt;
  std::error_code ec;
  // symlink_status looks at the entry itself; status would follow a link and judge its target.
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return std::nullopt;
  // Both folders are resolved before they are compared, so a target folder reached through a
  // symbolic link still matches.
  const fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(folder, ec);
  if (ec || parent != target) return std::nullopt;
  return target / name;
}

// How one run ended.
struct Retry {
  std::string stderr_text;
};
using Attempt = std::variant<Fetched, common::Error, Retry>;

std::string minutes_text(uint64_t minutes, uint64_t limit) {
  return "That's " + std::to_string(minutes) + " minutes long. Import works with recordings up to " +
         std::to_string(limit) + " minutes.";
}

Attempt run_once(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder,
                 uint64_t max_minutes, const DownloadCallbacks& callbacks) {
  Fetched seen;
  std::optional<std::string> file;
  std::optional<uint64_t> too_long;
  common::RunOptions options;
  options.argv.push_back(program.string());
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.max_output_bytes = STDERR_BYTES;
  options.stop = callbacks.stop;
  options.on_line = [&](std::string_view text) {
    auto parsed = parse_line(text);
    if (!parsed) return common::Next::Go;
    if (auto* info = std::get_if<line::Info>(&*parsed)) {
      // An unknown length passes: the limit applies only when yt-dlp reports one.
      if (info->minutes && *info->minutes > max_minutes) {
        too_long = info->minutes;
        return common::Next::Kill;
      }
      seen.title = info->title;
    } else if (auto* channel = std::get_if<line::Channel>(&*parsed)) {
      seen.channel = channel->name;
    } else if (auto* description = std::get_if<line::Description>(&*parsed)) {
      seen.description = description->text;
    } else if (auto* finished = std::get_if<line::File>(&*parsed)) {
      file = finished->path;
    } else if (auto* progress = std::get_if<line::Progress>(&*parsed)) {
      if (callbacks.progress) callbacks.progress(progress->percent);
    }
    return common::Next::Go;
  };
  auto ran = common::run_program(options);
  if (!ran) return common::Error("link_start_failed", std::string(LINK_START_FAILED));
  // Checked before the stop and the exit status, because a child killed for its length did not
  // finish normally and would otherwise end up as a Retry.
  if (too_long) return common::Error("link_too_long", minutes_text(*too_long, max_minutes));
  // A stop asked for after the child has ended still counts, so a finished file is then not
  // returned.
  if (ran->stopped || (callbacks.stop && callbacks.stop())) {
    return common::Error("cancelled", std::string(LINK_CANCELLED));
  }
  if (file && ran->succeeded()) {
    if (auto path = accepted_file(*file, folder)) {
      seen.path = *path;
      return seen;
    }
  }
  // Reached on a failing exit, and also when the run succeeded but printed no acceptable file.
  return Retry{std::move(ran->err)};
}

}  // namespace

std::optional<Line> parse_line(std::string_view text) {
  // A line is one tag character, a space and the payload: "P 1 2 NA" has the payload "1 2 NA", and
  // a bare "P" is ignored.
  if (text.size() < 2 || text[1] != ' ') return std::nullopt;
  const std::string_view rest = text.substr(2);
  switch (text[0]) {
    case 'P':
      return progress_line(rest);
    case 'I':
      return info_line(rest);
    case 'C':
      if (auto name = named(json_text(rest))) return line::Channel{std::move(*name)};
      return std::nullopt;
    case 'D': {
      auto description = json_text(rest);
      if (!description) return std::nullopt;
      const std::string_view trimmed = text::unicode::trim(*description);
      if (trimmed.empty()) return std::nullopt;
      return line::Description{std::string(trimmed)};
    }
    case 'F':
      if (auto path = json_text(rest)) return line::File{std::move(*path)};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool permanent(std::string_view stderr_text) {
  static constexpr std::string_view KNOWN[] = {
      "Unsupported URL", "Private video", "Video unavailable", "Sign in", "members-only", "not available in your country",
      "HTTP Error 404",  "is not a valid URL"};
  return std::any_of(std::begin(KNOWN), std::end(KNOWN),
                     [&](std::string_view known) { return stderr_text.find(known) != std::string_view::npos; });
}

std::string error_message(std::string_view stderr_text) {
  std::optional<std::string_view> last;
  std::string_view rest = stderr_text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view one = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    if (one.starts_with("ERROR: ")) last = one;
  }
  if (!last) return std::string(LINK_DOWNLOAD_FAILED);
  // "ERROR: [youtube] abc: Private video" loses the 7 characters of "ERROR: ", then the bracketed
  // name, then "abc: ", and the user reads "Couldn't download that link: Private video".
  std::string_view reason = last->substr(7);
  if (reason.find("Unsupported URL") != std::string_view::npos) return std::string(LINK_NO_MEDIA);
  if (reason.starts_with("[")) {
    reason.remove_prefix(1);
    if (const size_t close = reason.find(']'); close != std::string_view::npos) {
      reason.remove_prefix(close + 1);
      reason = text::unicode::trim_start(reason);
    }
  }
  if (const size_t colon = reason.find(": "); colon != std::string_view::npos) {
    // Only a single word before the colon is dropped; "Unable to download webpage: timed out"
    // keeps its wording.
    if (reason.substr(0, colon).find(' ') == std::string_view::npos) reason.remove_prefix(colon + 2);
  }
  return "Couldn't download that link: " + std::string(text::unicode::trim(reason));
}

std::vector<std::string> download_arguments(const std::optional<fs::path>& deno, const fs::path& folder,
                                            std::string_view link) {
  std::vector<std::string> args;
  if (deno) {
    args.push_back("--js-runtimes");
    args.push_back("deno:" + deno->string());
  }
  // --no-simulate is there because --print can make yt-dlp only simulate, and --progress because
  // --quiet would hide the progress lines. The "-f" choices are tried from left to right. The list
  // ends in "-o", so the output template must be the very next argument.
  const char* fixed[] = {
      "--ignore-config",
      "--no-playlist",
      "--playlist-items",
      "1",
      "--no-warnings",
      "--newline",
      "--quiet",
      "--progress",
      "--no-simulate",
      "--progress-template",
      "download:P %(progress.downloaded_bytes)s %(progress.total_bytes)s %(progress.total_bytes_estimate)s",
      "--print",
      "video:I %(duration)s %(title)j",
      "--print",
      "video:C %(channel,uploader)j",
      "--print",
      "video:D %(description)j",
      "--print",
      "after_move:F %(filepath)j",
      "-f",
      "ba[ext=m4a]/ba[ext=mp3]/ba[ext=aac]/b[ext=mp4]/b[ext=m4a]/b[ext=mp3]/ba/b",
      "-o",
  };
  args.insert(args.end(), std::begin(fixed), std::end(fixed));
  // The folder goes into an output template, where "%" starts a field.
  std::string literal_folder;
  // A folder "/a/50%" becomes "/a/50%%", which yt-dlp turns back into a single "%". "%(ext)s" is
  // added afterwards so that it stays a field.
  for (char c : folder.string()) literal_folder += c == '%' ? std::string("%%") : std::string(1, c);
  args.push_back((fs::path(literal_folder) / "source.%(ext)s").string());
  args.push_back("--");
  args.emplace_back(link);
  return args;
}

common::Result<Fetched> download_link(LinkTools& tools, std::string_view link, const fs::path& folder,
                                      uint64_t max_minutes, const DownloadCallbacks& callbacks) {
  if (auto dir = tools.tools_dir(); !dir) return dir.take_error();
  auto program = tools.yt_dlp();
  if (!program) return program.take_error();
  std::optional<fs::path> deno = tools.deno();
  const bool youtube = is_youtube(link);
  auto stopped = [&] { return callbacks.stop && callbacks.stop(); };
  for (unsigned failures = 0;;) {
    Attempt attempt = run_once(*program, download_arguments(deno, folder, link), folder, max_minutes, callbacks);
    if (auto* fetched = std::get_if<Fetched>(&attempt)) return std::move(*fetched);
    if (auto* error = std::get_if<common::Error>(&attempt)) return std::move(*error);
    const std::string& err = std::get<Retry>(attempt).stderr_text;
    // err refers into attempt, so give_up is valid only within this pass of the loop.
    auto give_up = [&] { return common::Error("link_download_failed", error_message(err)); };
    // A stop first seen here is reported as a failed download, not as "cancelled";
    // download_and_transcribe asks the job for its stop reason before it uses the message.
    if (permanent(err) || stopped()) return give_up();
    ++failures;
    if (callbacks.progress) callbacks.progress(0);
    // The count picks the remedy: 1 checks the program, 2 installs Deno if it was missing and the
    // link is YouTube's, and anything else ends the loop. A remedy that fails ends it too, with
    // the download's error and not its own. The program path stays valid, since refresh replaces
    // the file in place.
    if (failures == 1) {
      // The program may have been damaged or replaced: run only the pinned one.
      if (auto refreshed = tools.refresh(); !refreshed) return give_up();
      continue;
    }
    if (failures == 2 && !deno && youtube) {
      auto installed = tools.install_deno();
      if (!installed) return give_up();
      deno = *installed;
      continue;
    }
    return give_up();
  }
}

}  // namespace import
