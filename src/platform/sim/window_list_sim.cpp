/*
 * Answers window listings from a vector that a test replaces as a whole. Two separate switches,
 * unreadable and unsupported, make a listing fail without touching that vector, so the same
 * windows come back once both are off. Controls go through the same setters as direct calls, and
 * each setter locks on its own, so a listing on another thread can fall between two changes of one
 * control.
 */
#include "platform/sim/window_list_sim.h"

#include <mutex>

namespace platform::sim {
namespace {

// Writes the same keys that window_from() reads, so a window copied from the dump can be sent back
// in a control. Both must change together.
nlohmann::json window_json(const DesktopWindow& w) {
  return {{"id", w.id},
          {"pid", w.pid},
          {"windowClass", w.window_class},
          {"instance", w.instance},
          {"title", w.title},
          {"x", w.bounds.x},
          {"y", w.bounds.y},
          {"width", w.bounds.width},
          {"height", w.bounds.height},
          {"onScreen", w.on_screen},
          {"normalLayer", w.normal_layer}};
}

DesktopWindow window_from(const nlohmann::json& j) {
  DesktopWindow w;
  // The id is the one required key; at() throws without it. The others fall back to defaults, so
  // {"id": 7} alone is an on-screen window on the normal layer with empty texts and a zero-sized
  // frame.
  w.id = j.at("id").get<uint32_t>();
  w.pid = j.value("pid", 0);
  w.window_class = j.value("windowClass", std::string());
  w.instance = j.value("instance", std::string());
  w.title = j.value("title", std::string());
  w.bounds = Rect{j.value("x", 0.0), j.value("y", 0.0), j.value("width", 0.0), j.value("height", 0.0)};
  w.on_screen = j.value("onScreen", true);
  w.normal_layer = j.value("normalLayer", true);
  return w;
}

class SimWindowListImpl final : public SimWindowList {
 public:
  explicit SimWindowListImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  bool supported(std::string* why_not) const override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!unsupported_) return true;
    // The reason is written only when the answer is false, and the caller may pass null to leave
    // it out. On true the caller's string stays as it was.
    if (why_not) *why_not = *unsupported_;
    return false;
  }

  std::optional<std::vector<DesktopWindow>> windows() override {
    log_->record("window_list", {{"call", "windows"}});
    std::lock_guard<std::mutex> lock(mu_);
    // No value means the list could not be had, which callers can tell apart from an empty vector,
    // meaning that no window is open. The call is recorded in either case.
    if (unreadable_ || unsupported_) return std::nullopt;
    return windows_;
  }

  void set_windows(std::vector<DesktopWindow> windows) override {
    std::lock_guard<std::mutex> lock(mu_);
    windows_ = std::move(windows);
  }
  void set_unreadable(bool unreadable) override {
    std::lock_guard<std::mutex> lock(mu_);
    unreadable_ = unreadable;
  }
  void set_unsupported(std::optional<std::string> why_not) override {
    std::lock_guard<std::mutex> lock(mu_);
    unsupported_ = std::move(why_not);
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json windows = nlohmann::json::array();
    // Shows the stored windows even while windows() is answering nothing.
    for (const auto& w : windows_) windows.push_back(window_json(w));
    return {{"supported", !unsupported_}, {"unreadable", unreadable_}, {"windows", windows}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (c.contains("windows")) {
      // Built completely before set_windows(), so an entry that throws leaves the earlier list as
      // it was. An empty array removes all windows, while a missing key keeps them.
      std::vector<DesktopWindow> windows;
      for (const auto& w : c.at("windows")) windows.push_back(window_from(w));
      set_windows(std::move(windows));
    }
    if (c.contains("unreadable")) set_unreadable(c.at("unreadable").get<bool>());
    if (c.contains("unsupported")) {
      const auto& why = c.at("unsupported");
      set_unsupported(why.is_null() ? std::nullopt : std::optional<std::string>(why.get<std::string>()));
    }
    return common::ok_status();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards everything below
  std::vector<DesktopWindow> windows_;
  bool unreadable_ = false;
  // Holds the reason while unsupported. Its presence alone is the switch, so an empty reason still
  // counts as unsupported.
  std::optional<std::string> unsupported_;
};

}  // namespace

std::shared_ptr<SimWindowList> make_window_list(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimWindowListImpl>(std::move(log));
}

}  // namespace platform::sim
