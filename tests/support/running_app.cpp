/*
 * Launches the program under a test's HOME and drives it over HTTP and signals. The constructor
 * reads the address of "main" from standard output and takes the port from it; the control
 * requests and page connections then go to that port. run_to_end() uses the same launch options
 * but no port, and collects the output of a program that ends by itself.
 */
#include "support/running_app.h"

#include <signal.h>

#include <stdexcept>

namespace testkit {
namespace {

SpawnOptions spawn_options(const TempDir& home, const std::map<std::string, std::string>& env,
                           const std::vector<std::string>& unset_env, const std::string& binary) {
  // setpriv replaces itself with the program, so the child's process id, signals and exit status
  // are the program's own.
  SpawnOptions o;
  // The program ends with the test however the test ends: one left running
  // would keep its windows on the display the desktop tests share.
  o.argv = {"/usr/bin/setpriv", "--pdeathsig", "KILL", binary.empty() ? sorvane_binary() : binary};
  o.env = env;
  // The shipped update feed is outside; a test that wants one names its own.
  o.env.emplace("SORVANE_UPDATE_FEED_URL", "https://127.0.0.1:1/updates/{{target}}.json");
  o.env.emplace("SORVANE_IP_LOCATION_URL", "https://127.0.0.1:1");
  // Nor are model downloads ever fetched from outside.
  o.env.emplace("SORVANE_MODEL_DOWNLOAD_BASE_URL", "https://127.0.0.1:1");
  o.env.emplace("SORVANE_MODEL_UPSTREAM_BASE_URL", "https://127.0.0.1:1");
  // Plain assignment overrides whatever the test passed under these names, whereas the emplace
  // calls above keep a test's own value.
  o.env["HOME"] = home.str();
  o.env["SORVANE_TEST_CONTROL_TOKEN"] = TEST_TOKEN;
  // Each test's program has its own private single-instance folder.
  o.env["XDG_RUNTIME_DIR"] = home.str();
  // Settings of the developer's own shell must not leak in; `env` is applied after.
  o.unset_env = {"SORVANE_BROWSER", "SORVANE_HOST_PORT", "SORVANE_TEST_FAULT", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                 "XDG_CACHE_HOME"};
  o.unset_env.insert(o.unset_env.end(), unset_env.begin(), unset_env.end());
  o.cwd = home.str();
  return o;
}

}  // namespace

RunningApp::RunningApp(AppOptions options) {
  if (options.home) {
    home_ = options.home;
  } else {
    own_home_ = std::make_unique<TempDir>();
    home_ = own_home_.get();
  }
  child_ = ChildProcess::spawn(spawn_options(*home_, options.env, options.unset_env, options.binary));
  // Without the wait, port_ stays 0 and main_url_ empty, so state(), control() and page() have no
  // server to reach.
  if (!options.wait_for_main) return;
  auto line = child_->wait_for_stdout(
      [](const std::string& l) { return l.find("[Host] window \"main\" at ") != std::string::npos; },
      std::chrono::seconds(20));
  if (!line) {
    throw std::runtime_error("the program did not show \"main\"; stderr: " + child_->stderr_text());
  }
  main_url_ = line->substr(line->find("http://"));
  port_ = parse_page_url(main_url_)->port;
}

RunningApp::~RunningApp() {
  // After a successful quit() the signal does nothing and the wait returns at once. child_ is
  // declared after own_home_, so the process is gone before its temporary folder is removed.
  if (child_) {
    child_->send_signal(SIGTERM);
    if (!child_->wait_exit(std::chrono::seconds(5))) child_->send_signal(SIGKILL);
  }
}

const std::filesystem::path& RunningApp::home() const { return home_->path(); }

nlohmann::json RunningApp::state() {
  auto r = http_request(port_, "GET", "/__test/state", {{"x-sorvane-test-token", TEST_TOKEN}});
  if (r.status != 200) throw std::runtime_error("state dump failed: " + std::to_string(r.status));
  return nlohmann::json::parse(r.body);
}

nlohmann::json RunningApp::window(const std::string& label) {
  const nlohmann::json all = state();
  for (const auto& w : all["windows"]) {
    if (w["label"] == label) return w;
  }
  // An unknown label gives a JSON null, not an error.
  return nullptr;
}

HttpReply RunningApp::control(const std::string& path, const nlohmann::json& body) {
  return http_request(port_, "POST", path, {{"x-sorvane-test-token", TEST_TOKEN}}, body.dump());
}

// Asks for an address at each call, because opening a page spends the launch token in it.
std::unique_ptr<PageClient> RunningApp::page(const std::string& label) {
  auto r = control("/__test/page-url", {{"label", label}});
  if (r.status != 200) return nullptr;
  return PageClient::open(nlohmann::json::parse(r.body)["url"]);
}

std::optional<ExitStatus> RunningApp::quit() {
  child_->send_signal(SIGTERM);
  // Empty if the program is still running after ten seconds; the destructor then ends it.
  return child_->wait_exit(std::chrono::seconds(10));
}

Finished run_to_end(const TempDir& home, const std::map<std::string, std::string>& env,
                    std::chrono::milliseconds deadline, const std::vector<std::string>& args) {
  SpawnOptions options = spawn_options(home, env, {}, "");
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto child = ChildProcess::spawn(options);
  auto status = child->wait_exit(deadline);
  if (!status) {
    // The child is killed and waited for first, so that the message can include output written up
    // to its end.
    child->send_signal(SIGKILL);
    child->wait_exit(std::chrono::seconds(5));
    throw std::runtime_error("the program did not end; stdout: " + child->stdout_text());
  }
  return {*status, child->stdout_text(), child->stderr_text()};
}

}  // namespace testkit
