/*
 * Opens each window of the program in its own Chromium-style browser process and cleans up after
 * them. open() writes a small HTML file that forwards to the window's address, makes a temporary
 * profile, and starts the browser on that file. Processes, files and profiles are recorded as they
 * are made, so close_all(), which the destructor also calls, can end and delete them. One mutex
 * covers both calls, so an open() waits while a close_all() is running.
 */
#include "host/browser_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/spawn.h"
#include "host/bridge_auth.h"
#include "host/test_control.h"

namespace host {
namespace {

namespace fs = std::filesystem;

common::Error folder_error(const fs::path& p, const std::string& why) {
  return common::Error("browser_folder", "redirect folder " + p.string() + ": " + why);
}

// Makes `p` (mode 0700) unless it exists, then insists that it is a real
// directory of ours that nobody else may enter.
common::Status private_folder(const fs::path& p) {
  // A folder that already exists is no error here; the checks below decide whether it will do.
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return folder_error(p, std::strerror(errno));
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the directory test even when it points
  // to a directory.
  if (::lstat(p.c_str(), &st) != 0) return folder_error(p, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return folder_error(p, "not a directory");
  if (st.st_uid != ::geteuid()) return folder_error(p, "owned by another user");
  // Any group or other bit leads to a chmod: 0755 & 077 is 055, so the mode is tightened, while
  // 0700 & 077 is 0 and is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(p.c_str(), 0700) != 0) return folder_error(p, std::strerror(errno));
  return common::ok_status();
}

// Makes text fit for a quoted HTML attribute. Each input character is looked at once, so the
// ampersands it adds are not escaped again: x=1&y="2" becomes x=1&amp;y=&quot;2&quot;.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

class ChromiumLauncher final : public BrowserLauncher {
 public:
  explicit ChromiumLauncher(BrowserLaunchOptions o) : opts_(std::move(o)) {}
  ~ChromiumLauncher() override { close_all(); }

  void open(const std::string& label, const std::string& url) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The label is marked before anything can fail, and close_all() does not unmark it, so a label
    // gets one attempt in the launcher's lifetime.
    if (!opened_.insert(label).second) return;
    // A folder given in the options is used as it is; redirect_folder() picks and checks one only
    // when there is none.
    auto folder = opts_.folder ? common::Result<fs::path>(*opts_.folder) : redirect_folder();
    if (!folder) {
      common::log_err("Host", "could not open window " + label + " in the browser: " + folder.error().message);
      return;
    }
    auto redirect = write_redirect_file(*folder, label, url);
    if (!redirect) {
      common::log_err("Host", "could not open window " + label + " in the browser: " + redirect.error().message);
      return;
    }
    // Recorded before the next steps, so close_all() removes the file even if the profile or the
    // browser fails.
    files_.push_back(*redirect);
    // One profile per window: one browser each, which quitting can end, and
    // no page sees another window's cookie.
    std::string profile = (fs::temp_directory_path() / "sorvane-browser-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards the string holds the real path.
    if (!mkdtemp(profile.data())) {
      common::log_err("Host", "could not make a browser profile for window " + label);
      return;
    }
    profiles_.push_back(profile);
    // The command line names the file, not the address inside it: other local users can often read
    // command lines, but the file has mode 0600.
    std::vector<std::string> args = {opts_.program,
                                      "--app=file://" + redirect->string(),
                                      "--user-data-dir=" + profile,
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync"};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change or go away before the
    // spawn call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = common::spawn_with_fresh_signals(&pid, opts_.program.c_str(), true, nullptr, argv.data());
    if (rc != 0) {
      common::log_err("Host", "could not start the browser " + opts_.program + " for window " + label);
      return;
    }
    pids_.push_back(pid);
  }

  // Asks every browser to quit, and kills those still running after the quit
  // budget, so quitting the program never waits on a browser.
  void close_all() override {
    std::lock_guard<std::mutex> lock(mu_);
    // All are signalled before any is waited for, so they shut down side by side and share one
    // deadline instead of using a budget each.
    for (pid_t pid : pids_) kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + opts_.quit_budget;
    for (pid_t pid : pids_) {
      bool reaped = false;
      while (!reaped) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        // With WNOHANG, 0 means still running. An error other than EINTR, such as ECHILD, also
        // ends the wait, as there is nothing left to reap.
        if (r == pid || (r < 0 && errno != EINTR)) {
          reaped = true;
        } else if (std::chrono::steady_clock::now() >= until) {
          break;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      if (!reaped) {
        kill(pid, SIGKILL);
        // The killed process must still be reaped, or it would stay as a zombie.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
    // Once reaped, a pid may be reused by the system; forgetting it keeps a second close_all()
    // from signalling a stranger.
    pids_.clear();
    std::error_code ec;
    for (const auto& f : files_) fs::remove(f, ec);
    files_.clear();
    for (const auto& p : profiles_) fs::remove_all(p, ec);
    profiles_.clear();
  }

 private:
  BrowserLaunchOptions opts_;
  std::mutex mu_;  // guards everything below
  std::set<std::string> opened_;
  std::vector<pid_t> pids_;
  std::vector<fs::path> files_;
  std::vector<std::string> profiles_;
};

}  // namespace

// Uses XDG_RUNTIME_DIR only if it is an absolute path to a directory we own, else /tmp with the
// user id in the name, such as /tmp/sorvane-1000. If the subfolder of a usable runtime directory
// fails its checks, that error is returned without trying /tmp.
common::Result<fs::path> redirect_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    struct stat st {};
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      fs::path p = fs::path(runtime) / "sorvane";
      auto made = private_folder(p);
      if (!made) return made.take_error();
      return p;
    }
  }
  fs::path p = fs::path("/tmp") / ("sorvane-" + std::to_string(::geteuid()));
  auto made = private_folder(p);
  if (!made) return made.take_error();
  return p;
}

// On success the caller has to delete the file; on failure none is left behind.
common::Result<fs::path> write_redirect_file(const fs::path& folder, const std::string& label,
                                             const std::string& url) {
  const fs::path file = folder / (label + "-" + random_bridge_secret().substr(0, 12) + ".html");
  // O_EXCL refuses a name that already exists, links included, so nothing placed there beforehand
  // is written to.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return common::Error("browser_file", "redirect file " + file.string() + ": " + std::strerror(errno));
  const std::string u = html_escape(url);
  const std::string text = "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
                           "<meta name=\"referrer\" content=\"no-referrer\">"
                           "<meta http-equiv=\"refresh\" content=\"0;url=" + u + "\">"
                           "<title>Sorvane</title></head>\n<body><a href=\"" + u + "\">Open Sorvane</a></body></html>\n";
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from what is done.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(file.c_str());
      return common::Error("browser_file", "redirect file " + file.string() + ": write failed");
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return file;
}

std::unique_ptr<BrowserLauncher> BrowserLauncher::chromium(BrowserLaunchOptions options) {
  return std::make_unique<ChromiumLauncher>(std::move(options));
}

// Gives null when the variable is unset or empty, so callers must check the result.
std::unique_ptr<BrowserLauncher> BrowserLauncher::from_environment() {
  const char* b = std::getenv("SORVANE_BROWSER");
  if (b == nullptr || *b == '\0') return nullptr;
  BrowserLaunchOptions options{.program = b};
  if (auto budget = test_browser_quit_budget()) options.quit_budget = *budget;
  return chromium(std::move(options));
}

}  // namespace host
