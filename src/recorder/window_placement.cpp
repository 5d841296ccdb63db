/*
 * Works out the recorder window's frames, its docking decision and the stored form of its
 * placement, keeping no state between calls. Stored text goes through read_saved into saved_from,
 * which yields either a wholly valid value or the default one. Given a screen, floating_frame and
 * resized_floating both end in kept_inside, which works on the visible area; docked_frame ends in
 * top_centre, which works on the full screen frame.
 */
#include "recorder/window_placement.h"

#include <algorithm>

#include "common/strict_json.h"
#include "overlay/placement.h"

namespace recorder::placement {

namespace sj = common::strict_json;

nlohmann::ordered_json to_json(const Saved& saved) {
  nlohmann::ordered_json out;
  out["docked"] = saved.docked;
  out["x"] = saved.x ? nlohmann::ordered_json(*saved.x) : nlohmann::ordered_json(nullptr);
  out["top"] = saved.top ? nlohmann::ordered_json(*saved.top) : nlohmann::ordered_json(nullptr);
  return out;
}

namespace {

// A coordinate: a number, or null/missing for none; false for any other type.
bool coordinate(const nlohmann::json* v, std::optional<double>& out) {
  // `out` is left untouched, so an absent coordinate stays empty and still counts as valid.
  if (v == nullptr || v->is_null()) return true;
  auto n = sj::as_number(*v);
  if (!n) return false;
  out = *n;
  return true;
}

}  // namespace

Saved saved_from(const nlohmann::json& value) {
  Saved saved;
  const nlohmann::json *docked = nullptr, *x = nullptr, *top = nullptr;
  if (value.is_object()) {
    auto find = [&](const char* key) -> const nlohmann::json* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    docked = find("docked");
    x = find("x");
    top = find("top");
  } else if (value.is_array() && value.size() == 3) {
    docked = &value[0];
    x = &value[1];
    top = &value[2];
  } else {
    return {};
  }
  auto flag = docked ? sj::as_bool(*docked) : std::nullopt;
  if (!flag) return {};
  saved.docked = *flag;
  // One bad coordinate discards the whole value, the docked flag included, so a half-read
  // placement never gets out.
  if (!coordinate(x, saved.x) || !coordinate(top, saved.top)) return {};
  return saved;
}

Saved read_saved(std::string_view text) {
  auto value = sj::parse(text);
  if (!value) return {};
  return saved_from(*value);
}

namespace {

// A frame of `size` at `at`, moved to keep EDGE_GAP inside the visible area
// `v`; its bottom edge wins when the area is too short for both.
Frame kept_inside(const platform::Rect& v, host::Point at, host::Size size) {
  Frame f{0, 0, size.width, size.height};
  // std::clamp needs its upper bound no lower than its lower one; the inner max ensures that when
  // the area is too narrow, and the left gap then wins.
  f.x = std::clamp(at.x, v.x + EDGE_GAP, std::max(v.x + v.width - size.width - EDGE_GAP, v.x + EDGE_GAP));
  const double lowest = v.y + v.height - size.height - EDGE_GAP;
  // With a visible area 200 high at y 0 and a 268 high panel, `lowest` is -76. The upper limit
  // drops to -76 as well, so the top leaves the area and the bottom sits at 192, 8 above its edge.
  f.y = std::min(std::max(at.y, std::min(v.y + EDGE_GAP, lowest)), lowest);
  return f;
}

}  // namespace

Frame floating_frame(const platform::Screen& screen, std::optional<host::Point> at) {
  const auto& v = screen.visible_frame;
  // In a 1920 x 1040 visible area at (0, 40) the default corner is (1500, 792).
  const host::Point want = at.value_or(host::Point{v.x + v.width - FLOATING_WIDTH - 20, v.y + v.height - FLOATING_HEIGHT - 20});
  return kept_inside(v, want, {FLOATING_WIDTH, FLOATING_HEIGHT});
}

Frame top_centre(const platform::Screen& screen, host::Size size) {
  const auto& s = screen.frame;
  return Frame{s.x + (s.width - size.width) / 2, s.y, size.width, size.height};
}

Frame docked_frame(const platform::Screen& screen) {
  const overlay::TopStrip strip = overlay::top_of(screen);
  // A housing 200 wide gives a strip of 410.
  const double width = strip.notch_width > 0 ? strip.notch_width + HOUSING_STRIP_MARGIN : PLAIN_STRIP_WIDTH;
  return top_centre(screen, {width, strip.bar_height});
}

Frame resized_floating(const std::optional<platform::Screen>& screen, const Frame& current, host::Size size) {
  if (!screen) return Frame{current.x, current.y, size.width, size.height};
  return kept_inside(screen->visible_frame, {current.x, current.y}, size);
}

host::Size clamp_size(double width, double height) {
  return {std::clamp(width, MIN_WIDTH, MAX_WIDTH), std::clamp(height, MIN_HEIGHT, MAX_HEIGHT)};
}

bool armed_at(bool docked, const platform::Screen& screen, const Frame& frame) {
  // Strictly more than the pull: a strip exactly 60 points down stays docked.
  if (docked) return frame.y - screen.frame.y > UNDOCK_PULL;
  const double bar_bottom = screen.frame.y + overlay::top_of(screen).bar_height;
  // With a 24 point bar on a screen at y 0, a top of 55 arms docking and 56 does not. A top above
  // the bar gives a negative distance and arms too.
  return frame.y - bar_bottom < DOCK_REACH;
}

host::Point saved_point(const std::optional<platform::Screen>& screen, const Frame& frame) {
  if (!screen) return {frame.x, frame.y};
  // Only the top is adjusted: with the visible area starting at 24, a top of 30 is stored as 88,
  // while 200 stays 200.
  return {frame.x, std::max(frame.y, screen->visible_frame.y + SAVED_TOP_GAP)};
}

host::Point pop_out_point(host::Point pointer) { return {pointer.x - FLOATING_WIDTH / 2, pointer.y - 24}; }

Frame pop_out_shrunk(const Frame& frame) {
  const double width = std::min(frame.width, POP_WIDTH);
  // Half the width removed goes to the left edge: a frame 400 wide at x 100 becomes 180 wide at x
  // 210.
  return Frame{frame.x + (frame.width - width) / 2, frame.y, width, POP_HEIGHT};
}

std::optional<platform::Screen> screen_at(const std::vector<platform::Screen>& screens, host::Point p) {
  for (const auto& s : screens) {
    const auto& f = s.frame;
    // Both edges count, so a point on the border two screens share belongs to whichever is listed
    // first.
    if (p.x >= f.x && p.y >= f.y && p.x <= f.x + f.width && p.y <= f.y + f.height) return s;
  }
  return std::nullopt;
}

std::optional<platform::Screen> screen_of(const std::vector<platform::Screen>& screens, const Frame& frame) {
  std::optional<platform::Screen> best;
  double most = 0;
  for (const auto& s : screens) {
    const auto& f = s.frame;
    const double w = std::min(f.x + f.width, frame.x + frame.width) - std::max(f.x, frame.x);
    const double h = std::min(f.y + f.height, frame.y + frame.height) - std::max(f.y, frame.y);
    // Both sides must be positive before multiplying, because a screen diagonally away from the
    // frame has two negative overlaps whose product is positive. Equal areas keep the earlier
    // screen.
    if (w > 0 && h > 0 && w * h > most) {
      most = w * h;
      best = s;
    }
  }
  return best;
}

std::optional<platform::Screen> housing_screen(const std::vector<platform::Screen>& screens) {
  for (const auto& s : screens) {
    if (s.safe_area_top > 0) return s;
  }
  if (screens.empty()) return std::nullopt;
  return screens.front();
}

}  // namespace recorder::placement
