#include "host/browser_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "common/log.h"

extern char** environ;

namespace host {
namespace {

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
    int rc = posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
      common::log_err("Host", "could not start the browser " + program_ + " for window " + label);
      return;
    }
    pids_.push_back(pid);
  }

  void close_all() override {
    std::lock_guard<std::mutex> lock(mu_);
    for (pid_t pid : pids_) {
      kill(pid, SIGTERM);
      int st;
      waitpid(pid, &st, 0);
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
