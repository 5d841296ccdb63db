/*
 * Answers questions about memory, mounts, volumes and processes by reading proc files as text, and
 * by statvfs for volume space. The class fetches a text and passes it to a parser that touches no
 * files; the parsers share the line splitter, and two of them the "kB" field reader. Nothing is
 * cached, so each answer reflects the moment of the call. A source that cannot be read gives
 * nothing rather than a zero.
 */
#include "platform/linux/proc_system_info.h"

#include <sys/statvfs.h>

#include <charconv>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads until the end of the stream instead of asking for a size first, because proc files
  // commonly report a size of 0.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The lines are views into `text`, which must outlive them. A final line feed adds no empty line:
// "a\nb\n" gives two lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "<label>:   <n> kB" -> n × 1024; nothing for another label or a malformed value.
std::optional<uint64_t> kib_field(std::string_view line, std::string_view label) {
  // Requiring the colon right after the label keeps a longer label with the same beginning from
  // matching. The size test comes first so that the index stays within the line.
  if (!line.starts_with(label) || line.size() <= label.size() || line[label.size()] != ':') return std::nullopt;
  std::string_view rest = trim(line.substr(label.size() + 1));
  if (!rest.ends_with("kB")) return std::nullopt;
  // The second trim drops the blank before the unit: "VmRSS:   2048 kB" becomes "2048 kB", then
  // "2048", and yields 2097152.
  rest = trim(rest.substr(0, rest.size() - 2));
  uint64_t kib = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
  // The last test keeps the multiplication by 1024 from overflowing 64 bits.
  if (ec != std::errc() || end != rest.data() + rest.size() || kib > UINT64_MAX / 1024) return std::nullopt;
  return kib * 1024;
}

// The kernel writes space, tab, line feed and backslash in a mount field as
// a backslash and three octal digits.
std::string unescape_mount_field(std::string_view field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      // For "\040" this is 0 × 64 + 4 × 8 + 0 = 32, a space. The loop's own increment steps over
      // the backslash, so 3 more covers the digits.
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

class ProcSystemInfo final : public SystemInfo {
 public:
  std::optional<MemoryFigures> memory() const override {
    auto text = read_text("/proc/meminfo");
    if (!text) return std::nullopt;
    return parse_meminfo(*text);
  }

  std::optional<std::vector<std::string>> mount_points() const override {
    auto text = read_text("/proc/self/mounts");
    if (!text) return std::nullopt;
    return parse_mount_points(*text);
  }

  // Takes the path in its unescaped form, as mount_points returns it.
  std::optional<VolumeSpace> volume_space(const std::string& mount_point) const override {
    struct statvfs st{};
    if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
    // Block counts are in units of the fragment size; the block size stands in when that is
    // reported as 0.
    const uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    return VolumeSpace{static_cast<uint64_t>(st.f_blocks) * unit, static_cast<uint64_t>(st.f_bavail) * unit};
  }

  std::optional<uint64_t> resident_bytes(pid_t pid) const override {
    if (pid <= 0) return std::nullopt;
    auto text = read_text("/proc/" + std::to_string(pid) + "/status");
    if (!text) return std::nullopt;
    return parse_resident_bytes(*text);
  }
};

}  // namespace

std::shared_ptr<SystemInfo> proc_system_info() { return std::make_shared<ProcSystemInfo>(); }

std::optional<MemoryFigures> parse_meminfo(std::string_view text) {
  // Kept apart so that a missing field differs from a value of 0. Should a label appear twice, the
  // later line counts.
  std::optional<uint64_t> total, available;
  for (std::string_view line : lines_of(text)) {
    if (auto v = kib_field(line, "MemTotal")) total = v;
    if (auto v = kib_field(line, "MemAvailable")) available = v;
  }
  if (!total || !available) return std::nullopt;
  return MemoryFigures{*total, *available};
}

std::vector<std::string> parse_mount_points(std::string_view text) {
  std::vector<std::string> points;
  for (std::string_view line : lines_of(text)) {
    // device, mount point, type, options, dump, pass: fields split by one space.
    const size_t first = line.find(' ');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find(' ', first + 1);
    // Two adjacent spaces mean an empty mount point, and such a line is skipped like one with too
    // few fields.
    if (second == std::string_view::npos || second == first + 1) continue;
    points.push_back(unescape_mount_field(line.substr(first + 1, second - first - 1)));
  }
  return points;
}

std::optional<uint64_t> parse_resident_bytes(std::string_view status_text) {
  // Tells a status without VmRSS, which means 0 bytes, from a text that is no status at all, which
  // means nothing.
  bool named = false;
  for (std::string_view line : lines_of(status_text)) {
    if (line.starts_with("Name:")) named = true;
    if (auto v = kib_field(line, "VmRSS")) return v;
  }
  if (!named) return std::nullopt;
  return uint64_t{0};
}

}  // namespace platform
