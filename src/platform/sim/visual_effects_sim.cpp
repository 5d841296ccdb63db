/*
 * Keeps a list of effect views for each window name and logs the changes made to it. Views are
 * addressed by window and tag: an update changes one match, a removal takes out all of them. A
 * test can arm a refusal for a window, which the next add on that window uses up. The lists and
 * the armed names share one mutex, held across a change and its log record, so the records follow
 * the order of the changes.
 */
#include "platform/sim/visual_effects_sim.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>


namespace platform {
namespace sim {
namespace {

// Used for both the log records and the dump, so a view has the same keys in each. The frame
// becomes an array in the order x, y, width, height.
nlohmann::json view_json(const EffectView& v) {
  return {{"material", v.material},       {"active", v.active},
          {"blendBehindWindow", v.blend_behind_window}, {"fillsContent", v.fills_content},
          {"cornerRadius", v.corner_radius}, {"tag", v.tag},
          {"frame", {v.frame.x, v.frame.y, v.frame.width, v.frame.height}}, {"alpha", v.alpha}};
}

class SimVisualEffectsImpl final : public SimVisualEffects {
 public:
  explicit SimVisualEffectsImpl(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  common::Status add_effect_view(const std::string& window, const EffectView& view) override {
    std::lock_guard<std::mutex> lock(mu_);
    // erase() returns 1 when the window was armed and disarms it in the same step. This comes
    // before views_[window], which would create an entry, so a refused first add leaves no window
    // in the dump.
    if (fail_next_.erase(window)) {
      log_->record("visual_effects", {{"call", "add"}, {"window", window}, {"refused", true}});
      return common::Error("effect_view_failed", "The system refused the effect view of " + window + ".");
    }
    auto& list = views_[window];
    // Adding A and then B gives [B, A], so the front of the list is the lowest view.
    list.insert(list.begin(), view);  // below every other subview
    auto j = view_json(view);
    j["call"] = "add";
    j["window"] = window;
    log_->record("visual_effects", j);
    return common::ok_status();
  }

  size_t remove_effect_views(const std::string& window, int tag) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = views_.find(window);
    if (it == views_.end()) return 0;
    auto& list = it->second;
    const size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), [tag](const EffectView& v) { return v.tag == tag; }),
               list.end());
    const size_t removed = before - list.size();
    // A removal that matches nothing leaves no record. A window that loses its last view keeps an
    // empty list and still appears in the dump.
    if (removed) log_->record("visual_effects", {{"call", "remove"}, {"window", window}, {"count", removed}});
    return removed;
  }

  common::Status update_effect_view(const std::string& window, int tag, const Rect& frame, int material,
                                    bool active) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = views_.find(window);
    if (it != views_.end()) {
      for (auto& v : it->second) {
        // Tags are not checked for uniqueness when views are added. Of several matches only the
        // first in the list changes, which is the one added last.
        if (v.tag != tag) continue;
        v.frame = frame;
        v.material = material;
        v.active = active;
        // The caller passes no alpha, and an update resets it: a view added with 0.5 ends at 1.0.
        v.alpha = 1.0;
        auto j = view_json(v);
        j["call"] = "update";
        j["window"] = window;
        log_->record("visual_effects", j);
        return common::ok_status();
      }
    }
    return common::Error("no_effect_view", "window " + window + " has no effect view tagged " + std::to_string(tag));
  }

  std::vector<EffectView> effect_views(const std::string& window) const override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = views_.find(window);
    return it == views_.end() ? std::vector<EffectView>{} : it->second;
  }

  void fail_next_add(const std::string& window) override {
    std::lock_guard<std::mutex> lock(mu_);
    // A set holds each name once, so arming the same window twice before an add still refuses only
    // one add.
    fail_next_.insert(window);
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [window, list] : views_) {
      nlohmann::json views = nlohmann::json::array();
      for (const auto& v : list) views.push_back(view_json(v));
      out[window] = views;
    }
    return {{"windows", out}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (c.contains("failNextAdd")) {
      fail_next_add(c["failNextAdd"].get<std::string>());
      return common::ok_status();
    }
    return common::Error("invalid_control", "visual_effects takes failNextAdd");
  }

 private:
  const std::shared_ptr<CallLog> log_;
  mutable std::mutex mu_;  // guards views_ and fail_next_
  std::map<std::string, std::vector<EffectView>> views_;
  std::set<std::string> fail_next_;
};

}  // namespace

std::shared_ptr<SimVisualEffects> make_visual_effects(std::shared_ptr<CallLog> log) {
  return std::make_shared<SimVisualEffectsImpl>(std::move(log));
}

}  // namespace sim
}  // namespace platform
