/*
 * Models an app's start-at-login registration as one status value, plus two settings that steer
 * later changes. register_app and unregister_app both go through change, which either reports a
 * planned error or moves the status; an empty return means success. The setters and control write
 * the fields directly and record nothing.
 */
#include "platform/sim/login_item_sim.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/sim/sim.h"

namespace platform {

std::string_view to_string(LoginItemStatus status) {
  switch (status) {
    case LoginItemStatus::NotRegistered: return "notRegistered";
    case LoginItemStatus::Enabled: return "enabled";
    case LoginItemStatus::RequiresApproval: return "requiresApproval";
    case LoginItemStatus::NotFound: return "notFound";
  }
  return "notRegistered";
}

namespace sim {
namespace {

class SimLoginItemImpl final : public SimLoginItem {
 public:
  explicit SimLoginItemImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  LoginItemStatus status() const override {
    std::lock_guard<std::mutex> lock(mu_);
    // Reading the status is itself a recorded call, although the method is const; state() reads
    // the field directly, so a dump adds no entry.
    log_->record("login_item", {{"call", "status"}, {"status", to_string(status_)}});
    return status_;
  }

  std::optional<int> register_app() override { return change(true); }
  std::optional<int> unregister_app() override { return change(false); }

  void set_status(LoginItemStatus status) override {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
  }
  void fail_next(int system_error) override {
    std::lock_guard<std::mutex> lock(mu_);
    fail_next_ = system_error;
  }
  void set_needs_approval(bool needs) override {
    std::lock_guard<std::mutex> lock(mu_);
    needs_approval_ = needs;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"status", to_string(status_)}, {"needsApproval", needs_approval_}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (c.contains("status")) {
      const std::string s = c["status"].get<std::string>();
      if (s == "enabled") {
        set_status(LoginItemStatus::Enabled);
      } else if (s == "requiresApproval") {
        set_status(LoginItemStatus::RequiresApproval);
      } else if (s == "notRegistered") {
        set_status(LoginItemStatus::NotRegistered);
      } else if (s == "notFound") {
        set_status(LoginItemStatus::NotFound);
      } else {
        // An unknown status changes nothing: failNext and needsApproval are applied only after
        // this point.
        return common::Error("invalid_control", "unknown login item status " + s);
      }
    }
    if (c.contains("failNext")) fail_next(c["failNext"].get<int>());
    if (c.contains("needsApproval")) set_needs_approval(c["needsApproval"].get<bool>());
    return common::ok_status();
  }

 private:
  std::optional<int> change(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    const char* call = on ? "register" : "unregister";
    // A planned error is used up by the next change, whichever kind it is, and leaves the status
    // alone. After fail_next(5) from NotRegistered, register_app answers 5 and the status stays
    // NotRegistered; a second register_app succeeds and gives Enabled, if no approval is needed.
    if (fail_next_) {
      int err = *fail_next_;
      fail_next_.reset();
      log_->record("login_item", {{"call", call}, {"error", err}});
      return err;
    }
    // The approval setting counts only at this moment: switching it later does not move a status
    // already set, while registering again from Enabled with it on goes to RequiresApproval.
    status_ = on ? (needs_approval_ ? LoginItemStatus::RequiresApproval : LoginItemStatus::Enabled)
                 : LoginItemStatus::NotRegistered;
    log_->record("login_item", {{"call", call}, {"status", to_string(status_)}});
    return std::nullopt;
  }

  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards every member below
  LoginItemStatus status_ = LoginItemStatus::NotRegistered;
  std::optional<int> fail_next_;
  bool needs_approval_ = false;
};

}  // namespace

std::shared_ptr<SimLoginItem> make_login_item(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimLoginItemImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform
