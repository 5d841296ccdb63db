#include "platform/sim/url_opener_sim.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/sim/sim.h"
#include "platform/system_browser.h"

namespace platform {
namespace sim {
namespace {

class SimUrlOpenerImpl final : public SimUrlOpener {
 public:
  common::Status open_url(std::string_view url) override {
    bool launch = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (fail_next_) {
        fail_next_ = false;
        record("opener", {{"call", "open_url"}, {"url", url}, {"error", "opener_unavailable"}});
        return common::Error("opener_unavailable", "the opener was told to refuse");
      }
      opened_.emplace_back(url);
      record("opener", {{"call", "open_url"}, {"url", url}});
      launch = launch_;
    }
    // Outside the lock: the desktop's opener may take a few seconds.
    if (launch) return open_in_system_browser(url);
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
  void set_launch_system_browser(bool on) override {
    std::lock_guard<std::mutex> lock(mu_);
    launch_ = on;
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mu_);
    opened_.clear();
    fail_next_ = false;
    launch_ = false;
  }

  nlohmann::json state() const {
    std::lock_guard<std::mutex> lock(mu_);
    return {{"opened", opened_}, {"failNext", fail_next_}, {"launchSystemBrowser", launch_}};
  }

  common::Status control(const nlohmann::json& c) {
    if (c.contains("failNext")) {
      if (!c["failNext"].is_boolean()) return common::Error("invalid_control", "failNext must be true or false");
      fail_next(c["failNext"].get<bool>());
    }
    return common::ok_status();
  }

 private:
  mutable std::mutex mu_;  // guards every member below
  std::vector<std::string> opened_;
  bool fail_next_ = false;
  bool launch_ = false;
};

}  // namespace

SimUrlOpener& url_opener_sim() {
  static SimUrlOpenerImpl* instance = make_facility<SimUrlOpenerImpl>("opener");
  return *instance;
}

}  // namespace sim

UrlOpener& url_opener() { return sim::url_opener_sim(); }

}  // namespace platform
