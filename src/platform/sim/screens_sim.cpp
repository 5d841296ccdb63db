/*
 * Keeps a list of screens, a pointer position and a button state in memory, and answers screen
 * queries from them. Setters and JSON controls change that state, and the control handler goes
 * through the same setters. Replacing the screens also calls the registered watcher; moving the
 * pointer or changing the button does not. One mutex covers the state, and the watcher runs after
 * it is released.
 */
#include "platform/sim/screens_sim.h"

#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/sim/sim.h"

namespace platform {
namespace sim {
namespace {

nlohmann::json rect_json(const Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// A missing member reads as 0, so {"width": 100} is a rectangle at the origin with no height. A
// member that is not a number makes value() throw.
Rect rect_from(const nlohmann::json& j) {
  return Rect{j.value("x", 0.0), j.value("y", 0.0), j.value("width", 0.0), j.value("height", 0.0)};
}

nlohmann::json screen_json(const Screen& s) {
  nlohmann::json j = {{"name", s.name},
                      {"frame", rect_json(s.frame)},
                      {"visibleFrame", rect_json(s.visible_frame)},
                      {"backingScale", s.backing_scale},
                      {"safeAreaTop", s.safe_area_top}};
  // The two auxiliary areas are dumped only when set, and screen_from leaves them unset when
  // absent, so a dumped screen can be fed back as a control.
  if (s.auxiliary_top_left) j["auxiliaryTopLeft"] = rect_json(*s.auxiliary_top_left);
  if (s.auxiliary_top_right) j["auxiliaryTopRight"] = rect_json(*s.auxiliary_top_right);
  return j;
}

Screen screen_from(const nlohmann::json& j) {
  Screen s;
  s.name = j.value("name", std::string("Display"));
  if (j.contains("frame")) s.frame = rect_from(j["frame"]);
  // The frame must be read before this line, since it stands in for a visible frame that is not
  // given.
  s.visible_frame = j.contains("visibleFrame") ? rect_from(j["visibleFrame"]) : s.frame;
  s.backing_scale = j.value("backingScale", 1.0);
  s.safe_area_top = j.value("safeAreaTop", 0.0);
  if (j.contains("auxiliaryTopLeft")) s.auxiliary_top_left = rect_from(j["auxiliaryTopLeft"]);
  if (j.contains("auxiliaryTopRight")) s.auxiliary_top_right = rect_from(j["auxiliaryTopRight"]);
  return s;
}

class SimScreensImpl final : public SimScreens {
 public:
  // The pointer starts at half of the default 1512 x 982 frame: 756 and 491.
  SimScreensImpl() : screens_{default_screen()}, mouse_{756, 491} {}

  std::vector<Screen> all() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return screens_;
  }
  std::optional<Screen> main_screen() const override {
    std::lock_guard<std::mutex> lock(mu_);
    // The first screen in the list is the main one, so the order given to set_screens matters. An
    // empty list leaves no main screen.
    if (screens_.empty()) return std::nullopt;
    return screens_.front();
  }
  std::optional<Screen> screen_at(double x, double y) const override {
    std::lock_guard<std::mutex> lock(mu_);
    // Where frames overlap, the earlier screen in the list wins.
    for (const auto& s : screens_) {
      if (s.frame.contains(x, y)) return s;
    }
    return std::nullopt;
  }
  std::pair<double, double> mouse_location() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return mouse_;
  }
  bool left_button_held() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return left_button_;
  }
  void set_left_button(bool held) override {
    std::lock_guard<std::mutex> lock(mu_);
    left_button_ = held;
  }
  void set_screens(std::vector<Screen> screens) override {
    std::function<void()> changed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      screens_ = std::move(screens);
      // Copied under the lock so that a concurrent on_change cannot replace the function while it
      // is being called. A watcher replaced just after the copy still gets this one call.
      changed = changed_;
    }
    if (changed) changed();  // unlocked: the watcher reads the screens
  }
  // There is one watcher: a second call replaces the first, and an empty function removes it.
  void on_change(std::function<void()> changed) override {
    std::lock_guard<std::mutex> lock(mu_);
    changed_ = std::move(changed);
  }
  void set_mouse(double x, double y) override {
    std::lock_guard<std::mutex> lock(mu_);
    mouse_ = {x, y};
  }

  nlohmann::json state() override {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : screens_) list.push_back(screen_json(s));
    return {{"screens", list}, {"mouse", {mouse_.first, mouse_.second}}, {"leftButton", left_button_}};
  }

  common::Status control(const nlohmann::json& c) override {
    if (c.contains("screens")) {
      std::vector<Screen> list;
      // The whole list is parsed before anything is set, so an element that throws leaves the old
      // screens in place.
      for (const auto& j : c["screens"]) list.push_back(screen_from(j));
      // The watcher runs inside this call, before the mouse and button of the same control are
      // applied.
      set_screens(std::move(list));
    }
    if (c.contains("mouse")) set_mouse(c["mouse"].at(0).get<double>(), c["mouse"].at(1).get<double>());
    if (c.contains("leftButton") && c["leftButton"].is_boolean()) set_left_button(c["leftButton"].get<bool>());
    return common::ok_status();
  }

 private:
  // Not recursive: a method holding it must not call another one that locks.
  mutable std::mutex mu_;
  std::vector<Screen> screens_;
  std::pair<double, double> mouse_;
  bool left_button_ = false;
  std::function<void()> changed_;
};

}  // namespace

Screen SimScreens::default_screen() {
  Screen s;
  s.name = "Built-in Retina Display";
  s.frame = {0, 0, 1512, 982};
  // The top 38 points are left out: 982 - 38 = 944.
  s.visible_frame = {0, 38, 1512, 944};
  s.backing_scale = 2.0;
  s.safe_area_top = 38;
  s.auxiliary_top_left = Rect{0, 0, 663, 38};
  // The two areas leave a gap for the notch from x = 663 to 849, 186 points wide: 663 + 186 + 663
  // = 1512.
  s.auxiliary_top_right = Rect{849, 0, 663, 38};
  return s;
}

std::shared_ptr<SimScreens> make_screens() { return std::make_shared<SimScreensImpl>(); }

}  // namespace sim
}  // namespace platform
