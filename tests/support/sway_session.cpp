/*
 * Runs sway as a child process in a temporary folder and talks to it through swaymsg. start()
 * writes the configuration, spawns the compositor and waits for its two sockets, whose paths are
 * stored for later calls. ipc() and command() each spawn a swaymsg on the stored IPC socket and
 * give it ten seconds; bind_hotkey() is built from two commands. The destructor ends sway first
 * and then removes the folder.
 */
#include "support/sway_session.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "support/eventually.h"

namespace testkit {
namespace {

constexpr const char* SETPRIV = "/usr/bin/setpriv";
constexpr const char* UNSHARE = "/usr/bin/unshare";

// The first entry of `dir` whose name starts with `prefix` and is a socket.
std::optional<std::filesystem::path> socket_in(const std::filesystem::path& dir, const std::string& prefix) {
  // With the error code, a folder that cannot be opened gives an empty loop and so no result, not
  // an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // The socket test matters: a Wayland display leaves a lock file beside its socket, and
    // "wayland-1.lock" has the same prefix as "wayland-1".
    if (name.rfind(prefix, 0) == 0 && entry.is_socket(ec)) return entry.path();
  }
  return std::nullopt;
}

}  // namespace

// Each failure returns null with the reason in `why_not`, which must not be null.
std::unique_ptr<SwaySession> SwaySession::start(std::string* why_not, int outputs, const std::string& extra) {
  if (!std::filesystem::exists(SWAY) || !std::filesystem::exists(SWAYMSG)) {
    *why_not = "sway is not installed";
    return nullptr;
  }
  std::unique_ptr<SwaySession> s(new SwaySession());
  char folder[] = "/tmp/sorvane-sway.XXXXXX";
  if (!::mkdtemp(folder)) {
    *why_not = "no folder for the compositor";
    return nullptr;
  }
  // Set right after the folder exists, so that any later early return removes it through the
  // destructor.
  s->dir_ = folder;
  std::vector<std::string> argv;
  if (::geteuid() == 0 && std::filesystem::exists(UNSHARE)) {
    argv = {UNSHARE, "--user", "--"};
  } else if (::geteuid() == 0) {
    // Its runtime folder must be its own.
    const passwd* nobody = ::getpwnam("nobody");
    // mkdtemp makes the folder with mode 0700 for the caller; unless it is handed over, "nobody"
    // could neither enter it nor create sockets there.
    if (!nobody || !std::filesystem::exists(SETPRIV) || ::chown(folder, nobody->pw_uid, nobody->pw_gid) != 0) {
      *why_not = "sway does not run as root, and there is no \"nobody\" or /usr/bin/setpriv to start it as another user";
      return nullptr;
    }
    argv = {SETPRIV, "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
            "--clear-groups", "--"};
  }
  const auto config = s->dir_ / "config";
  {
    // The inner block closes the stream, so the configuration is fully on disk before sway starts.
    std::ofstream out(config);
    out << "xwayland disable\n";
    // With `outputs` = 2, the second pass (i = 1) writes "output HEADLESS-2 mode 1920x1080 pos
    // 1920 0". `extra` follows as it is, so it must consist of whole configuration lines.
    for (int i = 0; i < outputs; ++i) out << "output HEADLESS-" << i + 1 << " mode 1920x1080 pos " << 1920 * i << " 0\n";
    out << extra;
  }
  // The file still belongs to root after the folder was handed over, so "nobody" needs the read
  // bits for others.
  std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::others_read | std::filesystem::perms::group_read);
  // sway's own words follow the launcher's, if there are any: "/usr/bin/unshare --user --
  // /usr/bin/sway --debug --config <folder>/config" for root, and the same from "/usr/bin/sway" on
  // for an ordinary user.
  for (const char* a : {SWAY, "--debug", "--config"}) argv.emplace_back(a);
  argv.push_back(config.string());
  // XDG_RUNTIME_DIR is where the sockets appear, so it must be the folder searched below. The
  // unset variables would otherwise point sway at the surrounding session.
  s->child_ = ChildProcess::spawn(
      {.argv = argv,
       .env = {{"HOME", s->dir_.string()},
               {"XDG_RUNTIME_DIR", s->dir_.string()},
               {"XDG_CONFIG_HOME", s->dir_.string()},
               {"WLR_BACKENDS", "headless"},
               {"WLR_HEADLESS_OUTPUTS", std::to_string(outputs)},
               {"WLR_LIBINPUT_NO_DEVICES", "1"},
               {"WLR_RENDERER", "pixman"}},
       .unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "DBUS_SESSION_BUS_ADDRESS"},
       .cwd = s->dir_.string(),
       .pipe_stdin = false});
  std::optional<std::filesystem::path> display, ipc;
  // True means that both paths were found in the same attempt, which the dereferences below rely
  // on.
  const bool up = eventually(
      [&] {
        display = socket_in(s->dir_, "wayland-");
        ipc = socket_in(s->dir_, "sway-ipc.");
        return display && ipc;
      },
      std::chrono::seconds(15));
  if (!up) {
    *why_not = "sway did not come up: " + s->child_->stderr_text();
    return nullptr;
  }
  s->display_ = display->string();
  s->ipc_socket_ = ipc->string();
  return s;
}

// sway must be gone before its folder is, or it could still write there. `dir_` is empty when
// mkdtemp failed, and the error code keeps a failed removal from throwing out of the destructor.
SwaySession::~SwaySession() {
  if (child_) {
    child_->send_signal(SIGTERM);
    child_->wait_exit(std::chrono::seconds(5));
    child_.reset();  // killed when it did not end
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool SwaySession::command(const std::string& command) {
  // "--" keeps a command that begins with a dash from being read as an option of swaymsg.
  auto msg = ChildProcess::spawn({.argv = {SWAYMSG, "--socket", ipc_socket_, "--", command}, .pipe_stdin = false});
  const auto status = msg->wait_exit(std::chrono::seconds(10));
  return status && status->code == 0;
}

// For "Mod1+space", env {HOME, /tmp/h}, role R and program /p, the first command is "bindsym
// Mod1+space exec env HOME=/tmp/h /p --hotkey R press". Values are joined unquoted, so they must
// hold no spaces or shell characters. The release binding is sent after the press binding was
// accepted.
bool SwaySession::bind_hotkey(const std::string& keys, const std::string& role, const std::string& program,
                              const std::vector<std::pair<std::string, std::string>>& env) {
  std::string run = "env";
  for (const auto& [name, value] : env) run += " " + name + "=" + value;
  run += " " + program + " --hotkey " + role;
  return command("bindsym " + keys + " exec " + run + " press") &&
         command("bindsym --release " + keys + " exec " + run + " release");
}

std::optional<nlohmann::json> SwaySession::ipc(const std::string& type) {
  auto msg = ChildProcess::spawn({.argv = {SWAYMSG, "--socket", ipc_socket_, "--raw", "--type", type},
                                  .pipe_stdin = false});
  const auto status = msg->wait_exit(std::chrono::seconds(10));
  if (!status || status->code != 0) return std::nullopt;
  // Parsing without exceptions turns malformed output into a discarded value, so it ends as
  // nullopt just like a timeout or a non-zero exit.
  auto parsed = nlohmann::json::parse(msg->stdout_text(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace testkit
