/*
 * Runs bwrap once on a trivial command and judges by its exit status. The constructor only spawns
 * it, so the caller can work meanwhile; done() then blocks until the child ends, and its error
 * output becomes the reason. A pid_ of 0 means no child to wait for.
 */
#include "host/webview/sandbox_probe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace host::webview {

SandboxProbe::SandboxProbe() {
  gchar* bwrap = g_find_program_in_path("bwrap");
  if (!bwrap) {
    refusal_ = "bubblewrap (bwrap) is not installed";
    return;
  }
  gchar* argv[] = {bwrap, const_cast<gchar*>("--ro-bind"), const_cast<gchar*>("/"), const_cast<gchar*>("/"),
                   const_cast<gchar*>("--unshare-all"), const_cast<gchar*>("--die-with-parent"),
                   const_cast<gchar*>("true"), nullptr};
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib would reap the child itself, and waitpid in done() could not
  // get its status.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid_, nullptr, nullptr, &err_,
                                &error)) {
    refusal_ = std::string("bubblewrap did not run: ") + (error ? error->message : "unknown error");
    pid_ = 0;
  }
  if (error) g_error_free(error);
  g_free(bwrap);
}

std::optional<std::string> SandboxProbe::done() {
  if (pid_ == 0) return refusal_;
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Past the cap the loop still reads, so a talkative child cannot block on a full pipe.
    if (text.size() < 4096) text.append(buf, static_cast<size_t>(n));
  }
  ::close(err_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(pid_);
  pid_ = 0;
  // True only for a normal exit with code 0.
  if (g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return "bubblewrap refused" + (text.empty() ? std::string() : ": " + text);
}

}  // namespace host::webview
