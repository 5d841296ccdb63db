/*
 * Keeps one desktop entry in the user's autostart folder, and that file is the whole state:
 * nothing about it is cached. Asking for the status, registering and unregistering all work out
 * the path afresh from the environment, then look at or change the disk. Registering picks the
 * executable, composes the entry with the path quoted in two layers, and swaps the file in by
 * rename. Failures travel as errno values, an empty optional meaning success.
 */
#include "platform/linux/autostart_login_item.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/paths.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Desktop entry Exec quoting: the whole path in double quotes, with the four
// characters that stay special inside them escaped by a backslash; a literal
// '%' is doubled, as field codes start with it.
std::string quote_exec_argument(std::string_view arg) {
  // With the path /opt/a$b%c the result is "/opt/a\$b%%c", the double quotes included.
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// In the entry's value syntax a backslash starts an escape; the quoted Exec
// value is written with every backslash doubled.
std::string escape_value(std::string_view value) {
  // Must run after the quoting, as it also doubles the backslashes the quoting added: \$ becomes
  // \\$ in the file, and a reader undoes the two layers in the opposite order.
  std::string out;
  for (char c : value) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string trim(std::string s) {
  // getline leaves the carriage return of a CRLF line in place, so it is stripped here along with
  // blanks.
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// True when the [Desktop Entry] group switches the entry off.
bool switched_off(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Another group's header ends the main one, so a Hidden key in an action's group has no say.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

fs::path own_executable() {
  std::error_code ec;
  // An error becomes an empty path, which register_app answers with ENOENT.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path{} : p;
}

class AutostartLoginItem final : public LoginItem {
 public:
  explicit AutostartLoginItem(fs::path program) : program_(std::move(program)) {}

  LoginItemStatus status() const override {
    const auto path = autostart_entry_path();
    if (!path) return LoginItemStatus::NotFound;
    std::error_code ec;
    // The error code overload does not throw; a failed lookup reads as not registered.
    if (!fs::is_regular_file(*path, ec)) return LoginItemStatus::NotRegistered;
    return switched_off(*path) ? LoginItemStatus::NotRegistered : LoginItemStatus::Enabled;
  }

  std::optional<int> register_app() override {
    const auto path = autostart_entry_path();
    if (!path) return ENOENT;
    const fs::path program = program_.empty() ? own_executable() : program_;
    // A relative path would depend on whatever working directory the session starts programs in.
    if (program.empty() || !program.is_absolute()) return ENOENT;
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(path->parent_path(), ec);
    if (ec) return ec.value();
    return write_replacing(*path, autostart_entry_text(program));
  }

  std::optional<int> unregister_app() override {
    const auto path = autostart_entry_path();
    if (!path) return ENOENT;
    // An entry already gone is the wanted outcome, so unregistering twice succeeds both times.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return errno;
    return std::nullopt;
  }

 private:
  // Writes through a temporary file beside the entry and renames it into
  // place, so the entry is never half written.
  static std::optional<int> write_replacing(const fs::path& path, const std::string& text) {
    // Kept in the same folder because a rename replaces its target in one step only within one
    // file system.
    const fs::path tmp = path.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    size_t done = 0;
    while (done < text.size()) {
      // write may take fewer bytes than asked; done carries the offset on to the next round.
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return err;
      }
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return err;
    }
    // The text was synced first, so a crash after the rename does not leave the entry's name on
    // unwritten data.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return err;
    }
    return std::nullopt;
  }

  const fs::path program_;
};

}  // namespace

std::optional<fs::path> autostart_entry_path() {
  fs::path base;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and HOME is tried
  // instead.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
    base = x;
  } else if (auto home = home_dir()) {
    base = *home / ".config";
  } else {
    return std::nullopt;
  }
  return base / "autostart" / (std::string(BUNDLE_ID) + ".desktop");
}

std::string autostart_entry_text(const fs::path& program) {
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=Sorvane\n"
      << "Comment=Speak anywhere: dictation that types into any application\n"
      << "Exec=" << escape_value(quote_exec_argument(program.string())) << "\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  return out.str();
}

std::shared_ptr<LoginItem> autostart_login_item(fs::path program) {
  return std::make_shared<AutostartLoginItem>(std::move(program));
}

}  // namespace platform
