#include "host/browser_launcher.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/spawn.h"

namespace host {
namespace {

constexpr auto QUIT_BUDGET = std::chrono::seconds(3);

class ChromiumLauncher final : public BrowserLauncher {
 public:
  explicit ChromiumLauncher(std::string program) : program_(std::move(program)) {}
  ~ChromiumLauncher() override { close_all(); }

  void open(const std::string& label, const std::string& url) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!opened_.insert(label).second) return;
    if (profile_.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "sorvane-browser-XXXXXX").string();
      if (mkdtemp(tmpl.data())) profile_ = tmpl;
    }
    std::vector<std::string> args = {program_,
                                      "--app=" + url,
                                      "--user-data-dir=" + profile_,
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = common::spawn_with_fresh_signals(&pid, program_.c_str(), true, nullptr, argv.data());
    if (rc != 0) {
      common::log_err("Host", "could not start the browser " + program_ + " for window " + label);
      return;
    }
    pids_.push_back(pid);
  }

  // Asks every browser to quit, and kills those still running after
  // QUIT_BUDGET, so quitting the program never waits on a browser.
  void close_all() override {
    std::lock_guard<std::mutex> lock(mu_);
    for (pid_t pid : pids_) kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + QUIT_BUDGET;
    for (pid_t pid : pids_) {
      bool reaped = false;
      while (!reaped) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
          reaped = true;
        } else if (std::chrono::steady_clock::now() >= until) {
          break;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      if (!reaped) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
    pids_.clear();
    if (!profile_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(profile_, ec);
      profile_.clear();
    }
  }

 private:
  std::string program_;
  std::mutex mu_;  // guards everything below
  std::set<std::string> opened_;
  std::vector<pid_t> pids_;
  std::string profile_;
};

}  // namespace

std::unique_ptr<BrowserLauncher> BrowserLauncher::from_environment() {
  const char* b = std::getenv("SORVANE_BROWSER");
  if (b == nullptr || *b == '\0') return nullptr;
  return std::make_unique<ChromiumLauncher>(b);
}

}  // namespace host
