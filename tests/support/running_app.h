// The real program, started for a test with a temporary HOME and the
// test-control channel open.
//
//   testkit::RunningApp app;                 // starts it, waits for "main"
//   auto state = app.state();                // GET /__test/state
//   app.control("/__test/run-event", {{"event", "reopen"}});
//   app.quit();                              // SIGTERM, expects exit 0
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/page_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace testkit {

inline constexpr const char* TEST_TOKEN = "sorvane-test-token-0123456789";

struct AppOptions {
  std::map<std::string, std::string> env;  // on top of HOME and the token
  std::vector<std::string> unset_env;      // removed from the test's own environment
  const TempDir* home = nullptr;           // share a HOME between two launches
  bool wait_for_main = true;
  std::string binary;  // the program to start; empty: the one just built
};

class RunningApp {
 public:
  explicit RunningApp(AppOptions options = {});
  ~RunningApp();

  ChildProcess& process() { return *child_; }
  const std::filesystem::path& home() const;
  uint16_t port() const { return port_; }
  const std::string& main_url() const { return main_url_; }

  nlohmann::json state();
  nlohmann::json window(const std::string& label);  // one entry of state()["windows"]
  HttpReply control(const std::string& path, const nlohmann::json& body);
  std::unique_ptr<PageClient> page(const std::string& label);

  // SIGTERM, then the exit status.
  std::optional<ExitStatus> quit();

 private:
  std::unique_ptr<TempDir> own_home_;
  const TempDir* home_ = nullptr;
  std::unique_ptr<ChildProcess> child_;
  uint16_t port_ = 0;
  std::string main_url_;
};

// Starts the program and waits for it to end (for launches that must end by
// themselves: a second launch, a fatal start-up failure). Like every program a
// test starts, it has the test channel and so a simulated desktop: it never
// takes keys or shows windows on the display the desktop tests share.
struct Finished {
  ExitStatus status;
  std::string out;
  std::string err;
};
Finished run_to_end(const TempDir& home, const std::map<std::string, std::string>& env = {},
                    std::chrono::milliseconds deadline = std::chrono::seconds(10),
                    const std::vector<std::string>& args = {});

}  // namespace testkit
