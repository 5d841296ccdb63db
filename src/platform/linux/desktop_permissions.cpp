/*
 * Answers permission questions from two facts fixed at creation, the sound server client and
 * whether there is an X display, and keeps no decisions of its own. The microphone's answer comes
 * from listing the audio devices on each call; the sole mutable state is the last reason logged,
 * under a mutex, so repeated polling does not fill the log. Calls with no counterpart on this
 * desktop return a fixed answer. Relaunching forks a child that waits for this process to end
 * before running the executable again.
 */
#include "platform/linux/desktop_permissions.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/log.h"

namespace platform {
namespace {

class LinuxPermissions final : public Permissions {
 public:
  LinuxPermissions(std::shared_ptr<AudioHost> audio, bool x11) : audio_(std::move(audio)), x11_(x11) {}

  std::optional<MicrophoneAuthorization> microphone_authorization() override {
    // Doubles as the verdict: it stays empty exactly when an input device was found, and otherwise
    // says why not.
    std::string reason;
    if (!audio_) {
      reason = "no sound server client";
    } else if (auto devices = audio_->devices(); !devices) {
      reason = "the sound server cannot be reached (" + devices.error().message + ")";
    } else {
      bool source = false;
      for (const auto& d : *devices) source = source || d.supports_input;
      if (!source) reason = "the sound server offers no microphone";
    }
    note_microphone(reason);
    return reason.empty() ? MicrophoneAuthorization::Authorized : MicrophoneAuthorization::Denied;
  }

  std::optional<bool> request_microphone_access(std::chrono::milliseconds) override {
    // With no prompt to wait for, the time limit is unused and the answer is immediate.
    return microphone_authorization() == MicrophoneAuthorization::Authorized;
  }

  void prompt_accessibility() override {}

  ListenEventAccess listen_event_access() override {
    return x11_ ? ListenEventAccess::Granted : ListenEventAccess::Denied;
  }
  void request_listen_event_access() override {
    if (!x11_) common::log_err("Permissions", "without an X display other programs' keys cannot be watched");
  }

  bool screen_capture_preflight() override { return x11_; }
  void request_screen_capture() override {}

  bool application_installed(const std::string&) override { return false; }
  bool launch_hidden(const std::string& bundle_id) override {
    common::log_err("Permissions", "no application bundle " + bundle_id + " on this desktop");
    return false;
  }
  void terminate(int32_t) override {}

  void reset(const std::string& service, const std::string&) override {
    common::log_out("Permissions", "nothing to reset for " + service + ": this desktop keeps no privacy decisions");
  }
  void open_settings_pane(const std::string& address) override {
    common::log_out("Permissions", "no settings pane for " + address + " on this desktop");
  }

  // Returns in the calling process whether or not it worked; the caller must then end the process,
  // as the child starts the program only after that.
  void relaunch() override {
    // Everything the new start needs is read before the fork: the child only
    // waits for this process to end and then replaces itself.
    char exe[4096];
    // readlink adds no terminator, so one byte is held back for it.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
      common::log_err("Permissions", "relaunch failed: the program's own executable cannot be found");
      return;
    }
    exe[n] = '\0';
    std::vector<std::string> args;
    {
      std::ifstream in("/proc/self/cmdline", std::ios::binary);
      std::string arg;
      while (std::getline(in, arg, '\0')) args.push_back(arg);
    }
    if (args.empty()) args.emplace_back(exe);
    // The pointers lead into the strings of args, which must not change from here on. Building
    // them before the fork matters: in a child of a threaded process an allocation could wait for
    // a lock nobody will release.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before the fork for comparison: once this process ends the child is given another
    // parent, and getppid no longer matches.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
      common::log_err("Permissions", "relaunch failed: no process could be started");
      return;
    }
    if (child > 0) return;
    // The child: no locks or sockets of the old program carried over, at most
    // a minute's wait for it to end.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    const timespec step{0, 50'000'000};
    // 1200 rounds of 50 ms make the minute.
    for (int i = 0; i < 1200 && ::getppid() == parent; ++i) ::nanosleep(&step, nullptr);
    // The old program is still running, so the child gives up instead of starting a second copy
    // beside it.
    if (::getppid() == parent) ::_exit(1);
    ::execv(exe, argv.data());
    ::_exit(127);
  }

 private:
  // Logs the microphone's answer when it changes, with the reason for a refusal.
  void note_microphone(const std::string& reason) {
    std::lock_guard lock(mu_);
    // An empty last_reason_ also means available, so told_ is what lets a first favourable answer
    // reach the log.
    if (told_ && reason == last_reason_) return;
    told_ = true;
    last_reason_ = reason;
    if (reason.empty()) {
      common::log_debug("Permissions", "the microphone is available from the sound server");
    } else {
      common::log_err("Permissions", "the microphone is unavailable: " + reason);
    }
  }

  const std::shared_ptr<AudioHost> audio_;
  const bool x11_;
  std::mutex mu_;  // guards told_, last_reason_
  bool told_ = false;
  std::string last_reason_;
};

}  // namespace

std::shared_ptr<Permissions> linux_permissions(std::shared_ptr<AudioHost> audio, bool x11) {
  return std::make_shared<LinuxPermissions>(std::move(audio), x11);
}

}  // namespace platform
