/*
 * Plays the system's permission decisions, the installed applications and the commands around
 * them, from state that tests set. Queries read that state; requests and commands are logged, and
 * a command line appears only as argv in the log, with nothing started. A microphone request can
 * settle the status from the scripted answer, and reset() takes it back. Launching and terminating
 * edit the running applications of the shared SimWorkspace, which is called with this class's own
 * mutex released.
 */
#include "platform/sim/permissions_sim.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

namespace sim {
namespace {

// Null maps to nullopt. An unknown name throws the exception type the JSON library itself raises
// for a value that is not a string, so both mistakes reach the caller alike.
std::optional<MicrophoneAuthorization> microphone_from(const nlohmann::json& j) {
  if (j.is_null()) return std::nullopt;
  const auto text = j.get<std::string>();
  for (auto a : {MicrophoneAuthorization::NotDetermined, MicrophoneAuthorization::Restricted,
                 MicrophoneAuthorization::Denied, MicrophoneAuthorization::Authorized}) {
    if (to_string(a) == text) return a;
  }
  throw nlohmann::json::type_error::create(302, "unknown microphone status " + text, nullptr);
}

// Names are matched through to_string, so the accepted spellings are those the dump shows. Unlike
// the microphone, there is no null here.
ListenEventAccess listen_from(const std::string& text) {
  for (auto a : {ListenEventAccess::Granted, ListenEventAccess::Denied, ListenEventAccess::Unknown}) {
    if (to_string(a) == text) return a;
  }
  throw nlohmann::json::type_error::create(302, "unknown Input Monitoring status " + text, nullptr);
}

class SimPermissionsImpl final : public SimPermissions {
 public:
  SimPermissionsImpl(std::shared_ptr<CallLog> log, std::shared_ptr<SimWorkspace> workspace)
      : log_(std::move(log)), workspace_(std::move(workspace)) {}

  std::optional<MicrophoneAuthorization> microphone_authorization() override {
    std::lock_guard<std::mutex> lock(mu_);
    return microphone_;
  }

  // The timeout is logged but not waited for. With no status the answer is false; a status already
  // decided answers by itself, true for Authorized and false for Denied or Restricted. Only
  // NotDetermined consults the scripted answer.
  std::optional<bool> request_microphone_access(std::chrono::milliseconds timeout) override {
    std::lock_guard<std::mutex> lock(mu_);
    log_->record("permissions", {{"call", "request_microphone"}, {"timeoutMs", timeout.count()}});
    if (!microphone_) return false;
    if (*microphone_ != MicrophoneAuthorization::NotDetermined) return *microphone_ == MicrophoneAuthorization::Authorized;
    // The status stays NotDetermined, so a later request asks again.
    if (!microphone_answer_) return std::nullopt;  // the user never answered
    // The answer becomes the status, so changing the scripted answer afterwards has no effect
    // until the status is undecided again: granted once, then scripted to false, a second request
    // still returns true.
    microphone_ = *microphone_answer_ ? MicrophoneAuthorization::Authorized : MicrophoneAuthorization::Denied;
    return *microphone_answer_;
  }

  void prompt_accessibility() override { log_->record("permissions", {{"call", "prompt_accessibility"}}); }

  ListenEventAccess listen_event_access() override {
    std::lock_guard<std::mutex> lock(mu_);
    return listen_;
  }
  // Only logged: listen_ keeps its value until a test sets it or reset() clears it, so asking does
  // not grant anything.
  void request_listen_event_access() override {
    log_->record("permissions", {{"call", "request_listen_event"}});
  }

  bool screen_capture_preflight() override {
    std::lock_guard<std::mutex> lock(mu_);
    return screen_capture_;
  }
  // Likewise leaves the preflight result alone; a test grants access with set_screen_capture().
  void request_screen_capture() override { log_->record("permissions", {{"call", "request_screen_capture"}}); }

  bool application_installed(const std::string& bundle_id) override {
    std::lock_guard<std::mutex> lock(mu_);
    return installed_.count(bundle_id) > 0;
  }

  bool launch_hidden(const std::string& bundle_id) override {
    std::string name;
    int32_t pid = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // An unknown bundle and the scripted failure look the same to the caller, and both are
      // logged with ok false.
      const bool can = !launch_fails_ && installed_.count(bundle_id) > 0;
      log_->record("permissions", {{"call", "launch_hidden"},
                                   {"bundleId", bundle_id},
                                   {"argv", {"/usr/bin/open", "-g", "-j", "-b", bundle_id}},
                                   {"ok", can}});
      if (!can) return false;
      // The check above proves the key exists, so the subscript cannot add an entry with an empty
      // name.
      name = installed_[bundle_id];
      // A number is used up even if the application turns out to be running: the first launch gets
      // 7001, a repeat spends 7002 without listing it, and the next new application gets 7003.
      pid = next_pid_++;
    }
    // An application already in the list is not added twice, and the launch still counts as
    // successful.
    if (!running_pid(bundle_id)) {
      auto apps = workspace_->running_applications();
      apps.push_back(RunningApplication{name, bundle_id, pid});
      workspace_->set_running(std::move(apps));
    }
    return true;
  }

  void terminate(int32_t pid) override {
    log_->record("permissions", {{"call", "terminate"}, {"pid", pid}});
    auto apps = workspace_->running_applications();
    // An unknown pid removes nothing; the call is logged all the same.
    apps.erase(std::remove_if(apps.begin(), apps.end(), [pid](const RunningApplication& a) { return a.pid == pid; }),
               apps.end());
    workspace_->set_running(std::move(apps));
  }

  // The bundle id is only logged, because one set of statuses is kept rather than one per
  // application. Other service names change nothing. The scripted microphone answer survives:
  // after Denied, a reset and an answer of true, the next request ends in Authorized.
  void reset(const std::string& service, const std::string& bundle_id) override {
    std::lock_guard<std::mutex> lock(mu_);
    log_->record("permissions", {{"call", "reset"},
                                 {"service", service},
                                 {"bundleId", bundle_id},
                                 {"argv", {"/usr/bin/tccutil", "reset", service, bundle_id}}});
    // The user's decision is forgotten: the next request asks again.
    if (service == "Microphone" && microphone_) microphone_ = MicrophoneAuthorization::NotDetermined;
    if (service == "ListenEvent") listen_ = ListenEventAccess::Unknown;
    // A plain bool has no undecided value, so forgetting the decision means not allowed.
    if (service == "ScreenCapture") screen_capture_ = false;
  }

  void open_settings_pane(const std::string& address) override {
    log_->record("permissions",
                 {{"call", "open_pane"}, {"address", address}, {"argv", {"/usr/bin/open", address}}});
  }

  void relaunch() override {
    std::lock_guard<std::mutex> lock(mu_);
    // Relaunching is just counted and logged; the process carries on.
    ++relaunches_;
    log_->record("permissions", {{"call", "relaunch"}});
  }

  void set_microphone(std::optional<MicrophoneAuthorization> status) override {
    std::lock_guard<std::mutex> lock(mu_);
    microphone_ = status;
  }
  void set_microphone_answer(std::optional<bool> granted) override {
    std::lock_guard<std::mutex> lock(mu_);
    microphone_answer_ = granted;
  }
  void set_listen_event(ListenEventAccess access) override {
    std::lock_guard<std::mutex> lock(mu_);
    listen_ = access;
  }
  void set_screen_capture(bool allowed) override {
    std::lock_guard<std::mutex> lock(mu_);
    screen_capture_ = allowed;
  }
  void install(const std::string& bundle_id, const std::string& name) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Installing the same bundle id again replaces its name.
    installed_[bundle_id] = name;
  }
  void set_launch_fails(bool fails) override {
    std::lock_guard<std::mutex> lock(mu_);
    launch_fails_ = fails;
  }
  size_t relaunches() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return relaunches_;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json installed = nlohmann::json::object();
    for (const auto& [id, name] : installed_) installed[id] = name;
    return {{"microphone", microphone_ ? nlohmann::json(to_string(*microphone_)) : nlohmann::json(nullptr)},
            {"microphoneAnswer", microphone_answer_ ? nlohmann::json(*microphone_answer_) : nlohmann::json(nullptr)},
            {"listenEvent", to_string(listen_)},
            {"screenCapture", screen_capture_},
            {"installed", installed},
            {"relaunches", relaunches_}};
  }

  common::Status control(const nlohmann::json& c) override {
    // Tested before anything is applied, so a control refused here changes nothing.
    if (c.contains("automation")) {
      return common::Error("invalid_control", "automation answers are set on the scripting facility");
    }
    // Absent keys leave their values alone, so a control can set one thing at a time. Each setter
    // takes mu_ itself, hence no lock here.
    if (c.contains("microphone")) set_microphone(microphone_from(c["microphone"]));
    if (c.contains("microphoneAnswer")) {
      // Null is a setting of its own, a user who never answers, and differs from leaving the key
      // out.
      set_microphone_answer(c["microphoneAnswer"].is_null() ? std::nullopt
                                                            : std::optional<bool>(c["microphoneAnswer"].get<bool>()));
    }
    if (c.contains("listenEvent")) set_listen_event(listen_from(c["listenEvent"].get<std::string>()));
    if (c.contains("screenCapture")) set_screen_capture(c["screenCapture"].get<bool>());
    for (const auto& a : c.value("installed", nlohmann::json::array())) {
      // The bundle id is required and at() throws without it; a missing name becomes empty.
      install(a.at("bundleId").get<std::string>(), a.value("name", std::string()));
    }
    return common::ok_status();
  }

 private:
  // Reads only the workspace, so it needs no lock on mu_; the first match wins.
  std::optional<int32_t> running_pid(const std::string& bundle_id) const {
    for (const auto& a : workspace_->running_applications()) {
      if (a.bundle_id == bundle_id) return a.pid;
    }
    return std::nullopt;
  }

  const std::shared_ptr<CallLog> log_;
  const std::shared_ptr<SimWorkspace> workspace_;
  mutable std::mutex mu_;  // guards everything below
  std::optional<MicrophoneAuthorization> microphone_ = MicrophoneAuthorization::NotDetermined;
  // Three cases: true grants, false denies, nullopt leaves the request unanswered.
  std::optional<bool> microphone_answer_ = true;
  ListenEventAccess listen_ = ListenEventAccess::Unknown;
  bool screen_capture_ = false;
  std::map<std::string, std::string> installed_;  // bundle id -> name
  bool launch_fails_ = false;
  int32_t next_pid_ = 7001;
  size_t relaunches_ = 0;
};

}  // namespace

std::shared_ptr<SimPermissions> make_permissions(std::shared_ptr<CallLog> log, std::shared_ptr<SimWorkspace> workspace) {
  return std::make_shared<SimPermissionsImpl>(std::move(log), std::move(workspace));
}

}  // namespace sim
}  // namespace platform
