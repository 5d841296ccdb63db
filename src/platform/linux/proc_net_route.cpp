/*
 * Finds the default route's interface by reading a routing table as text and choosing one row. The
 * class loads its file afresh on each call and hands the text to the free function, which needs no
 * file and keeps no state. That function walks the rows once, keeping the best candidate so far. A
 * row it cannot parse is passed over and does not end the search.
 */
#include "platform/linux/proc_net_route.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {
namespace {

constexpr uint32_t RTF_UP = 0x0001;

// The whole field must be hexadecimal digits: an empty field, a "0x" prefix, trailing characters
// or a value beyond 32 bits all give nothing.
std::optional<uint32_t> hex(std::string_view field) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> decimal(std::string_view field) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 10);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// The fields are views into `line`, so they last only as long as the text behind it. Runs of
// blanks count as one separator.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks leave `start` at the end of the line; without this test they would add an
    // empty field.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

class ProcNetRoute final : public Network {
 public:
  explicit ProcNetRoute(std::string path) : path_(std::move(path)) {}

  std::optional<std::string> default_route_interface() override {
    std::ifstream in(path_);
    if (!in) return std::nullopt;
    std::ostringstream table;
    table << in.rdbuf();
    return default_route_interface_in(table.str());
  }

 private:
  const std::string path_;
};

}  // namespace

std::optional<std::string> default_route_interface_in(std::string_view table) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT;
  // addresses in hexadecimal, in the machine's byte order.
  struct Best {
    std::string iface;
    int prefix;
    uint32_t metric;
  };
  std::optional<Best> best;
  bool header = true;
  while (!table.empty()) {
    const size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    // The last line may lack a line feed. Then `end` is npos, and `end + 1` would wrap to 0 and
    // remove nothing, so the rest is dropped by its size.
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (header) {
      header = false;
      continue;
    }
    const auto f = fields_of(line);
    // Index 7, the mask, is the highest one read below.
    if (f.size() < 8) continue;
    const auto destination = hex(f[1]);
    const auto flags = hex(f[3]);
    const auto metric = decimal(f[6]);
    const auto mask = hex(f[7]);
    if (!destination || !flags || !metric || !mask) continue;
    if (*destination != 0 || (*flags & RTF_UP) == 0) continue;  // does not cover 0.0.0.0, or down
    const int prefix = std::popcount(*mask);
    // Both comparisons are strict, so of two rows equal in prefix and metric the earlier one
    // stays.
    if (!best || prefix > best->prefix || (prefix == best->prefix && *metric < best->metric)) {
      best = Best{std::string(f[0]), prefix, *metric};
    }
  }
  if (!best) return std::nullopt;
  return best->iface;
}

std::shared_ptr<Network> proc_net_route_network(std::string path) {
  return std::make_shared<ProcNetRoute>(std::move(path));
}

}  // namespace platform
