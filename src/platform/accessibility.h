// The desktop's accessibility tree: applications, their windows and the
// controls inside them, each an element with named attributes ("AXTitle",
// "AXFocusedWindow", ...). The program reads it to learn which window has the
// focus, where it is, whether it fills the screen and whether the focused
// control takes text.
//
//   auto& ax = app.desktop().accessibility();
//   auto app = ax.create_application(pid);                  // nothing: the system refused
//   auto got = ax.copy_attribute_value(*app, platform::ax::FOCUSED_WINDOW);
//   if (got.error != platform::ax::SUCCESS) ...             // e.g. API_DISABLED without the permission
//   auto* window = got.value ? std::get_if<platform::AXElement>(&*got.value) : nullptr;
//
// Calls never throw. Every failure is an AXError number (the values below are
// the desktop's own, so they can be shown to people and matched in reports).
// Without the Accessibility permission every read answers API_DISABLED.
//
// Any thread; calls may overlap. Answers are copies: the tree can change
// between two calls (a window closed, the focus moved), and an element whose
// window has gone answers INVALID_UI_ELEMENT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

using AXError = int32_t;

namespace ax {

// Error numbers.
inline constexpr AXError SUCCESS = 0;
inline constexpr AXError FAILURE = -25200;
inline constexpr AXError ILLEGAL_ARGUMENT = -25201;
inline constexpr AXError INVALID_UI_ELEMENT = -25202;  // the element no longer exists
inline constexpr AXError CANNOT_COMPLETE = -25204;     // the application did not answer (or is gone)
inline constexpr AXError ATTRIBUTE_UNSUPPORTED = -25205;
inline constexpr AXError API_DISABLED = -25211;  // the Accessibility permission is not granted
inline constexpr AXError NO_VALUE = -25212;      // the attribute exists but holds nothing

// Attribute names the program reads.
inline constexpr std::string_view FOCUSED_WINDOW = "AXFocusedWindow";
inline constexpr std::string_view TITLE = "AXTitle";
inline constexpr std::string_view POSITION = "AXPosition";
inline constexpr std::string_view SIZE = "AXSize";
inline constexpr std::string_view FULL_SCREEN = "AXFullScreen";
inline constexpr std::string_view FOCUSED_UI_ELEMENT = "AXFocusedUIElement";
inline constexpr std::string_view VALUE = "AXValue";
inline constexpr std::string_view ROLE = "AXRole";

}  // namespace ax

// A point and a size in the screen coordinates accessibility reports (points;
// origin at the top-left corner of the main screen, y downwards).
struct AXPoint {
  double x = 0;
  double y = 0;
  bool operator==(const AXPoint&) const = default;
};
struct AXSize {
  double width = 0;
  double height = 0;
  bool operator==(const AXSize&) const = default;
};

// One element of the tree, as an opaque token. Holding it keeps nothing alive:
// it may outlive what it names.
struct AXElement {
  std::string id;
  bool operator==(const AXElement&) const = default;
};

// What an attribute can hold: text, a flag, a number, a point, a size, or
// another element (the focused window of an application, for instance).
using AXValue = std::variant<std::string, bool, double, AXPoint, AXSize, AXElement>;

struct AXCopyResult {
  AXError error = ax::SUCCESS;
  std::optional<AXValue> value;  // only with SUCCESS; may still be empty
};

struct AXSettableResult {
  AXError error = ax::SUCCESS;
  bool settable = false;  // meaningful only with SUCCESS
};

// Simulated on this platform (platform/sim/accessibility_sim.h).
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether this process holds the Accessibility permission.
  virtual bool is_process_trusted() = 0;
  // The element of the application with that process id; nothing when the
  // system refuses to make one. A process that is not running still gets an
  // element, whose reads then fail with CANNOT_COMPLETE.
  virtual std::optional<AXElement> create_application(int32_t pid) = 0;
  // The system-wide element (whatever has the focus anywhere on screen).
  virtual std::optional<AXElement> create_system_wide() = 0;
  virtual AXCopyResult copy_attribute_value(const AXElement& element, std::string_view attribute) = 0;
  virtual AXSettableResult is_attribute_settable(const AXElement& element, std::string_view attribute) = 0;
};

}  // namespace platform
