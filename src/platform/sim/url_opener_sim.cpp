/*
 * Stands in for the desktop's opener: an accepted address joins a list, a refused one appears only
 * in the call log. A test arms a refusal through fail_next() or a control, and the next open_url()
 * uses it up. One mutex covers the list and the flag, so a refusal falls on a single call even
 * when several threads open addresses.
 */
#include "platform/sim/url_opener_sim.h"

#include <mutex>

#include <nlohmann/json.hpp>


namespace platform {
namespace sim {
namespace {

class SimUrlOpenerImpl final : public SimUrlOpener {
 public:
  explicit SimUrlOpenerImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  common::Status open_url(std::string_view url) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (fail_next_) {
      // Disarmed before returning: after one fail_next(), two opens give one error and then one
      // success.
      fail_next_ = false;
      log_->record("opener", {{"call", "open_url"}, {"url", url}, {"error", "opener_unavailable"}});
      return common::Error("opener_unavailable", "the opener was told to refuse");
    }
    opened_.emplace_back(url);
    log_->record("opener", {{"call", "open_url"}, {"url", url}});
    return common::ok_status();
  }

  std::vector<std::string> opened() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return opened_;
  }
  void fail_next(bool fail) override {
    std::lock_guard<std::mutex> lock(mu_);
    fail_next_ = fail;
  }
  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"opened", opened_}, {"failNext", fail_next_}, {"launchSystemBrowser", false}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (c.contains("failNext")) {
      // A wrong type is answered as an error, where get<bool>() would throw. Without the key
      // nothing changes.
      if (!c["failNext"].is_boolean()) return common::Error("invalid_control", "failNext must be true or false");
      fail_next(c["failNext"].get<bool>());
    }
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards every member below
  std::vector<std::string> opened_;
  bool fail_next_ = false;
};

}  // namespace

std::shared_ptr<SimUrlOpener> make_url_opener(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimUrlOpenerImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform
