// A headless Wayland compositor for desktop tests: sway with the headless
// backend and software rendering, on a socket in a folder of its own, outputs
// of 1920x1080 side by side ("HEADLESS-1" at 0,0, "HEADLESS-2" at 1920,0...),
// no XWayland. Nothing of the test session's X display is
// touched. sway refuses to run as root: a root test starts it in a user
// namespace of its own (unshare, no mapping: it sees itself as "nobody" and
// keeps root's files and sockets, so the commands its bindings run reach
// the test's program as the same user), else as "nobody".
//
//   std::string why_not;
//   auto sway = testkit::SwaySession::start(&why_not, 2);   // null and a reason when it did not come up
//   env["WAYLAND_DISPLAY"] = sway->wayland_display();      // an absolute path: a client's XDG_RUNTIME_DIR may differ
//   auto tree = sway->ipc("get_tree");                      // swaymsg's answer
//   sway->log();                                            // its debug log (layer surfaces are named there)
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace testkit {

class SwaySession {
 public:
  static constexpr const char* SWAY = "/usr/bin/sway";
  static constexpr const char* SWAYMSG = "/usr/bin/swaymsg";

  // `config`: lines added to its configuration (bindings, an output's background).
  static std::unique_ptr<SwaySession> start(std::string* why_not, int outputs = 1, const std::string& config = "");
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  const std::string& wayland_display() const { return display_; }
  const std::string& ipc_socket() const { return ipc_socket_; }
  // swaymsg -t <type>: the compositor's answer, nothing when it gave none.
  std::optional<nlohmann::json> ipc(const std::string& type);
  std::string log() const { return child_->stderr_text(); }
  // Runs a sway command (swaymsg's); false when sway refused it.
  bool command(const std::string& command);
  // Binds `keys` (sway's words: "Mod1+space") to the program's hotkey
  // command for `role`: press on the press, release on the release, as a
  // person's configuration would; `env` is what the command runs with
  // (sway's own environment is not the test's).
  bool bind_hotkey(const std::string& keys, const std::string& role, const std::string& program,
                   const std::vector<std::pair<std::string, std::string>>& env);

 private:
  SwaySession() = default;
  std::filesystem::path dir_;
  std::string display_;
  std::string ipc_socket_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace testkit
