/*
 * Puts the application's desktop on a running sway, and a foot terminal beside it whose input can
 * be read back. sway_desktop starts from the simulated parts and replaces the workspace,
 * pasteboard, key events and global shortcuts with ones that reach the compositor. It is given no
 * session, so the environment must name the compositor before the call, while FootText takes the
 * display from the session passed to it.
 */
#include "support/sway_desktop.h"

#include <signal.h>

#include "host/runtime_clock.h"
#include "platform/linux/selection_clipboard.h"
#include "platform/linux/sway_workspace.h"
#include "platform/linux/wayland_shortcuts.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/sim/desktop_sim.h"
#include "platform/wayland_module.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace testkit {

std::shared_ptr<platform::Desktop> sway_desktop(std::string* why_not, std::shared_ptr<platform::Clock> clock) {
  auto sim = std::make_shared<platform::sim::SimDesktop>();
  platform::DesktopParts parts = sim->parts(clock ? std::move(clock) : host::runtime_clock());
  parts.sim = sim;
  std::string why;
  auto workspace = platform::sway_workspace(&why);
  if (!workspace) {
    if (why_not) *why_not = "sway's IPC: " + why;
    return nullptr;
  }
  parts.workspace = workspace;
  // The callback keeps its own copy of `workspace` and asks it at each call, so the class follows
  // the focus; with nothing in front it is an empty string.
  auto wayland = platform::open_wayland(
      {.target_class = [workspace] {
         auto front = workspace->frontmost_application();
         return front ? front->name : std::string();
       }},
      &why);
  // A connection alone is not enough: without both a clipboard and a keyboard the whole desktop is
  // refused, instead of leaving the simulated ones in place unnoticed.
  if (!wayland || !wayland->clipboard || !wayland->keyboard) {
    if (why_not) *why_not = "the compositor's clipboard or keyboard: " + why;
    return nullptr;
  }
  parts.pasteboard = platform::selection_pasteboard(wayland->clipboard, true);
  parts.key_events = wayland->keyboard;
  parts.global_shortcuts = platform::desktop_command_shortcuts("sway", sorvane_binary());
  return std::make_shared<platform::Desktop>(std::move(parts));
}

std::unique_ptr<FootText> FootText::start(SwaySession& sway, const std::filesystem::path& file, std::string* why_not) {
  if (!std::filesystem::exists(FOOT)) {
    *why_not = "foot is not installed";
    return nullptr;
  }
  std::unique_ptr<FootText> out(new FootText());
  out->file_ = file;
  // Makes the parent folders, which the shell's redirection would not, and lets text() read an
  // empty file before the shell has opened it.
  write_file(file, "");
  // Raw input, no echo: what the terminal is given lands in the file as it comes.
  out->child_ = ChildProcess::spawn(
      {.argv = {FOOT, "--app-id=foot", "--", "/bin/sh", "-c", "stty -icanon -echo; exec cat > '" + file.string() + "'"},
       .env = {{"WAYLAND_DISPLAY", sway.wayland_display()}},
       .unset_env = {"DISPLAY"},
       .pipe_stdin = false});
  // Keys go to the focused window, so a test that typed earlier would lose them. A failed IPC
  // answer counts as not yet focused and is tried again.
  const bool focused = eventually(
      [&] {
        auto tree = sway.ipc("get_tree");
        if (!tree) return false;
        auto focus = platform::sway_focused(*tree);
        return focus && focus->app.name == "foot";
      },
      std::chrono::seconds(15));
  if (!focused) {
    *why_not = "foot showed no focused window: " + out->child_->stderr_text();
    return nullptr;
  }
  return out;
}

// Reads the file afresh at each call; input may still be on its way through the terminal, so wait
// for the expected text.
std::string FootText::text() const { return read_file(file_); }

FootText::~FootText() {
  if (child_) {
    child_->send_signal(SIGTERM);
    child_->wait_exit(std::chrono::seconds(5));
  }
}

}  // namespace testkit
