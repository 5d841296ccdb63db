#include "platform/sim/key_events_sim.h"

#include <mutex>

namespace platform {
namespace sim {
namespace {

class SimKeyEventsImpl final : public SimKeyEvents {
 public:
  explicit SimKeyEventsImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  common::Status post(const KeyStroke& stroke) override {
    std::optional<std::string> failed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (fail_at_ == "CGEventSource" || (stroke.down && fail_at_ == "keydown alloc") ||
          (!stroke.down && fail_at_ == "keyup alloc")) {
        failed = fail_at_;
      } else {
        posted_.push_back(stroke);
      }
    }
    log_->record("key_events", {{"call", "post"},
                                {"key", stroke.virtual_key},
                                {"flags", stroke.flags},
                                {"down", stroke.down},
                                {"posted", !failed.has_value()}});
    if (failed) return common::Error("key_event_failed", *failed);
    return common::ok_status();
  }

  std::string method() const override { return "CGEvent"; }

  void fail_at(std::optional<std::string> step) override {
    std::lock_guard<std::mutex> lock(mu_);
    fail_at_ = std::move(step);
  }

  std::vector<KeyStroke> posted() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_;
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"failAt", fail_at_ ? nlohmann::json(*fail_at_) : nlohmann::json(nullptr)}, {"posted", posted_.size()}};
  }

  common::Status control(const nlohmann::json& c) override {
    auto it = c.find("failAt");
    if (it == c.end() || !(it->is_null() || it->is_string())) {
      return common::Error("invalid_control", "the key_events control sets failAt (a step name or null)");
    }
    fail_at(it->is_null() ? std::nullopt : std::optional<std::string>(it->get<std::string>()));
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards fail_at_ and posted_
  std::optional<std::string> fail_at_;
  std::vector<KeyStroke> posted_;
};

}  // namespace

std::shared_ptr<SimKeyEvents> make_key_events(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimKeyEventsImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform
