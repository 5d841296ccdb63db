/*
 * Finds a name for the computer by asking three sources in turn and keeping the first that is not
 * blank. The name() method drives this: hostnamed through the desktop module, then the
 * machine-info file parsed by pretty_hostname_in, then the kernel. Nothing is cached between
 * calls, so no state is shared.
 */
#include "platform/linux/hostnamed_computer_name.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/desktop_module.h"

namespace platform {
namespace {

constexpr const char* MACHINE_INFO = "/etc/machine-info";

// hostnamed's PrettyHostname (through the desktop module); nothing when the
// bus or the service does not answer.
std::optional<std::string> from_hostnamed() {
  // Asked before entry(), so a bus that cannot answer ends the attempt without turning to the
  // desktop module.
  if (!desktop_module::system_bus_may_answer(nullptr)) return std::nullopt;
  auto desktop = desktop_module::entry();
  if (!desktop) return std::nullopt;
  return (*desktop)->hostnamed_pretty_name();
}

std::optional<std::string> from_machine_info() {
  std::ifstream in(MACHINE_INFO, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return pretty_hostname_in(text.str());
}

std::string kernel_host_name() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte still ends a name that
  // gethostname cut short.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Trims for the test alone: name() returns the accepted name with its surrounding blanks intact.
bool blank(const std::optional<std::string>& name) { return !name || trim(*name).empty(); }

class HostnamedComputerName final : public ComputerName {
 public:
  std::string name() const override {
    if (auto named = from_hostnamed(); !blank(named)) return *named;
    if (auto named = from_machine_info(); !blank(named)) return *named;
    // Not tested for blankness, so name() can be empty when gethostname fails.
    return kernel_host_name();
  }
};

// The value after "=": quotes removed, escapes resolved.
std::string unquote(std::string_view value) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0; else out += c;
    } else if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (quote == '"') {
      if (c == '"') quote = 0; else out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> pretty_hostname_in(std::string_view machine_info) {
  constexpr std::string_view KEY = "PRETTY_HOSTNAME";
  std::optional<std::string> found;
  size_t start = 0;
  // A final line without a newline ends at size(), which moves start to size() + 1 and stops the
  // loop.
  while (start <= machine_info.size()) {
    size_t end = machine_info.find('\n', start);
    if (end == std::string_view::npos) end = machine_info.size();
    std::string_view line = trim(machine_info.substr(start, end - start));
    // Advanced before the checks below, since their continue would otherwise read the same line
    // for ever.
    start = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != KEY) continue;
    // Trimmed before the quotes come off, so blanks inside quotes survive; a later assignment
    // overwrites this one.
    found = unquote(trim(line.substr(eq + 1)));
  }
  return found;
}

std::shared_ptr<ComputerName> hostnamed_computer_name() { return std::make_shared<HostnamedComputerName>(); }

}  // namespace platform
