// Where the recorder window sits: the pure rules, free of windows and
// threads, so every frame can be worked out from a screen and checked.
//
//   auto frame = recorder::placement::floating_frame(screen, Point{x, top});  // clamped into the visible area
//   auto strip = recorder::placement::docked_frame(screen);                  // the strip at the top centre
//   auto saved = recorder::placement::read_saved(text);                      // the remembered placement
//
// The window has two placements. Floating, it is a 400 x 268 panel kept 8
// points inside the screen's visible area (20 from its right and bottom edges
// when nothing is remembered). Docked, it is a strip at the top centre of a
// screen, as tall as the screen's top bar (overlay::top_of: a housing's
// height, else the menu bar's, a thin one counting as 24) and 156 points wide
// (the housing's width + 210 where the screen has one).
//
// Geometry is the desktop's logical points, origin at the top-left of the main
// screen, y growing downwards (platform/geometry.h). A frame's "top" is its y.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/window.h"
#include "platform/screens.h"

namespace recorder::placement {

inline constexpr double FLOATING_WIDTH = 400;
inline constexpr double FLOATING_HEIGHT = 268;
inline constexpr double PLAIN_STRIP_WIDTH = 156;     // docked on a screen without a housing
inline constexpr double HOUSING_STRIP_MARGIN = 210;  // added to the housing's width
inline constexpr double EDGE_GAP = 8;                // kept from the visible area's edges
// A docked strip pulled further than this below the screen's top floats on release.
inline constexpr double UNDOCK_PULL = 60;
// A floating panel whose top comes closer than this to the top bar's lower edge docks on release.
inline constexpr double DOCK_REACH = 32;
// Resizes are kept within these.
inline constexpr double MIN_WIDTH = 100, MAX_WIDTH = 640, MIN_HEIGHT = 20, MAX_HEIGHT = 640;
// A docked window's floating place is stored at least this far under the visible top.
inline constexpr double SAVED_TOP_GAP = 64;
// Pop-out: the small frame the window shrinks to before it grows back.
inline constexpr double POP_WIDTH = 180, POP_HEIGHT = 56;

// The remembered placement ("meetingRecorderPlacement").
struct Saved {
  bool docked = false;
  std::optional<double> x;    // left edge of the floating window
  std::optional<double> top;  // top edge of the floating window
  bool operator==(const Saved&) const = default;
};

// {"docked", "x", "top"} in that order, an absent value as null.
nlohmann::ordered_json to_json(const Saved& saved);
// Reads a stored value: an object with a boolean "docked" and "x" and "top"
// numbers (null or missing: absent; other keys ignored), or the array
// [docked, x, top]. Anything else (a wrong type, no "docked", another
// length) is the default {false, absent, absent}.
Saved saved_from(const nlohmann::json& value);
// The same from the value's text, read strictly: a key given twice refuses it.
Saved read_saved(std::string_view text);

// A frame in the desktop's points.
using Frame = platform::Rect;

// The floating frame whose top-left corner is `at` (the default point when
// none), clamped so the panel keeps 8 points inside the visible area; its
// bottom edge wins when the area is too short for both.
Frame floating_frame(const platform::Screen& screen, std::optional<host::Point> at);
// The docked strip of the screen.
Frame docked_frame(const platform::Screen& screen);
// A window of `size` kept centred at the top edge of the screen.
Frame top_centre(const platform::Screen& screen, host::Size size);
// A floating window of `current` frame resized to `size`: its top-left corner
// stays, clamped into the visible area when `screen` holds it.
Frame resized_floating(const std::optional<platform::Screen>& screen, const Frame& current, host::Size size);
// The page's resize wish kept within the limits.
host::Size clamp_size(double width, double height);

// Whether releasing a drag now would switch placements: a docked strip
// pulled more than 60 points down, a floating panel within 32 points of the
// screen's top bar (or above it).
bool armed_at(bool docked, const platform::Screen& screen, const Frame& frame);

// The floating top-left to remember for a window docking from `frame`: its
// top no higher than 64 points under the visible top of `screen`.
host::Point saved_point(const std::optional<platform::Screen>& screen, const Frame& frame);

// Where a pop-out lands: the panel centred under the pointer, its top 24
// points above it. `pointer` is in the desktop's points.
host::Point pop_out_point(host::Point pointer);
// The pop-out's small frame inside the panel's `frame`: at most 180 wide, 56
// high, centred on its top edge.
Frame pop_out_shrunk(const Frame& frame);

// Screens: the first holding the point (edges included); the one holding
// most of the frame, else none.
std::optional<platform::Screen> screen_at(const std::vector<platform::Screen>& screens, host::Point p);
std::optional<platform::Screen> screen_of(const std::vector<platform::Screen>& screens, const Frame& frame);
// The first screen with a camera housing, else the first screen, else none.
std::optional<platform::Screen> housing_screen(const std::vector<platform::Screen>& screens);

}  // namespace recorder::placement
