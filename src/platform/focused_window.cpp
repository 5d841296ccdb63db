#include "platform/focused_window.h"

#include <string>

namespace platform::macos {
namespace {

common::Error ax_failure(std::string_view name, AXError code) {
  return common::Error("ax_error", std::string(name) + " unavailable (AXError " + std::to_string(code) + ")");
}

}  // namespace

// GCC 12 at -O1 and above loses track of which alternative the temporary
// AXValue holds when it inlines the variant's destructor here, and calls its
// string "may be used uninitialized". A false alarm: the variant is always
// built with one alternative, and only that one is destroyed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
common::Result<AXValue> copy_attribute(Accessibility& ax, const AXElement& element, std::string_view name) {
  auto got = ax.copy_attribute_value(element, name);
  // A success without a value is no answer either; the desktop reports it with
  // a success code, so the code shown is that one.
  if (got.error != ax::SUCCESS || !got.value) return ax_failure(name, got.error);
  return std::move(*got.value);
}
#pragma GCC diagnostic pop

common::Result<AXElement> focused_window(Accessibility& ax, int32_t pid) {
  auto app = ax.create_application(pid);
  if (!app) return common::Error("ax_error", "AXUIElementCreateApplication returned null");
  auto value = copy_attribute(ax, *app, ax::FOCUSED_WINDOW);
  if (!value) return value.take_error();
  if (auto* window = std::get_if<AXElement>(&*value)) return *window;
  // The attribute always holds an element on a well-behaved application; an
  // application that answers something else has no usable focused window.
  return ax_failure(ax::FOCUSED_WINDOW, ax::FAILURE);
}

std::optional<Rect> focused_window_frame(Accessibility& ax, int32_t pid) {
  auto window = focused_window(ax, pid);
  if (!window) return std::nullopt;
  auto position = copy_attribute(ax, *window, ax::POSITION);
  if (!position) return std::nullopt;
  const auto* point = std::get_if<AXPoint>(&*position);
  if (!point) return std::nullopt;
  auto size = copy_attribute(ax, *window, ax::SIZE);
  if (!size) return std::nullopt;
  const auto* extent = std::get_if<AXSize>(&*size);
  if (!extent) return std::nullopt;
  return Rect{point->x, point->y, extent->width, extent->height};
}

std::optional<bool> focused_window_is_fullscreen(Accessibility& ax, int32_t pid) {
  auto window = focused_window(ax, pid);
  if (!window) return std::nullopt;
  auto value = copy_attribute(ax, *window, ax::FULL_SCREEN);
  if (!value) return std::nullopt;
  if (const bool* flag = std::get_if<bool>(&*value)) return *flag;
  return std::nullopt;
}

common::Result<bool> has_editable_text_focus(Accessibility& ax) {
  auto system = ax.create_system_wide();
  if (!system) return common::Error("ax_error", "AXUIElementCreateSystemWide returned null");
  auto focused = copy_attribute(ax, *system, ax::FOCUSED_UI_ELEMENT);
  if (!focused) return focused.take_error();
  const auto* element = std::get_if<AXElement>(&*focused);
  if (!element) return ax_failure(ax::FOCUSED_UI_ELEMENT, ax::FAILURE);

  // A custom text view may carry any role; a settable value is the surer sign.
  auto settable = ax.is_attribute_settable(*element, ax::VALUE);
  if (settable.error == ax::SUCCESS && settable.settable) return true;

  auto role = copy_attribute(ax, *element, ax::ROLE);
  if (!role) return role.take_error();
  const auto* text = std::get_if<std::string>(&*role);
  if (!text) return common::Error("ax_error", "AXRole was not a string");
  for (auto editable : EDITABLE_TEXT_ROLES) {
    if (*text == editable) return true;
  }
  return false;
}

}  // namespace platform::macos
