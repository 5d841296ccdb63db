#include "platform/sim/pasteboard_sim.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/sim/sim.h"

namespace platform {
namespace sim {
namespace {

// Text as the dump can carry it: bytes that are not UTF-8 become U+FFFD, so a
// page's odd text can never make the dump fail to serialise.
std::string dump_safe(std::string_view text) {
  const auto quoted = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

class SimPasteboardImpl final : public SimPasteboard {
 public:
  explicit SimPasteboardImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  int64_t clear_contents() override {
    std::lock_guard<std::mutex> lock(mu_);
    items_.clear();
    ++change_count_;
    log_->record("pasteboard", {{"call", "clear_contents"}, {"changeCount", change_count_}});
    return change_count_;
  }

  bool set_string(std::string_view text, std::string_view type) override {
    std::lock_guard<std::mutex> lock(mu_);
    const bool accepted = refused_.count(std::string(type)) == 0;
    if (accepted) put(std::string(type), std::string(text));
    log_->record("pasteboard", {{"call", "set_string"}, {"type", type}, {"text", dump_safe(text)}, {"accepted", accepted}});
    return accepted;
  }

  std::optional<std::string> string_for_type(std::string_view type) override {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [t, text] : items_) {
      if (t == type) return text;
    }
    return std::nullopt;
  }

  std::vector<std::string> types() override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& item : items_) out.push_back(item.first);
    return out;
  }

  int64_t change_count() override {
    std::lock_guard<std::mutex> lock(mu_);
    return change_count_;
  }

  void refuse_type(std::string_view type, bool refused) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (refused) {
      refused_.insert(std::string(type));
    } else {
      refused_.erase(std::string(type));
    }
  }

  void take_by_other_application(std::vector<std::pair<std::string, std::string>> contents) override {
    std::lock_guard<std::mutex> lock(mu_);
    items_.clear();
    ++change_count_;
    for (auto& [type, text] : contents) put(std::move(type), std::move(text));
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json types = nlohmann::json::array();
    nlohmann::json contents = nlohmann::json::object();
    for (const auto& [type, text] : items_) {
      types.push_back(type);
      contents[type] = dump_safe(text);
    }
    return {{"changeCount", change_count_}, {"types", types}, {"contents", contents}, {"refused", refused_}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (!c.contains("refuse") && !c.contains("contents")) {
      return common::Error("invalid_control", "the pasteboard control sets refuse or contents");
    }
    if (auto it = c.find("refuse"); it != c.end()) {
      std::set<std::string> refused;
      for (const auto& t : *it) refused.insert(t.get<std::string>());
      std::lock_guard<std::mutex> lock(mu_);
      refused_ = std::move(refused);
    }
    if (auto it = c.find("contents"); it != c.end()) {
      std::vector<std::pair<std::string, std::string>> contents;
      for (const auto& [type, text] : it->items()) contents.emplace_back(type, text.get<std::string>());
      take_by_other_application(std::move(contents));
    }
    return common::ok_status();
  }

 private:
  // Caller holds mu_. A type written again keeps its place.
  void put(std::string type, std::string text) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.first == type; });
    if (it != items_.end()) {
      it->second = std::move(text);
    } else {
      items_.emplace_back(std::move(type), std::move(text));
    }
  }

  const std::shared_ptr<CallLog> log_;
  std::mutex mu_;  // guards everything below
  std::vector<std::pair<std::string, std::string>> items_;  // (type, text) in write order
  std::set<std::string> refused_;
  int64_t change_count_ = 0;
};

}  // namespace

std::shared_ptr<SimPasteboard> make_pasteboard(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimPasteboardImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform
