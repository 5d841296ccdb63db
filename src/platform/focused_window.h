// Small questions to the accessibility tree: the focused window of an
// application (its element, frame and full-screen flag) and whether the
// control that has the keyboard focus anywhere on screen takes text.
//
//   auto& ax = app.desktop().accessibility();
//   if (auto full = platform::macos::focused_window_is_fullscreen(ax, pid); full && *full) ...
//   auto frame = platform::macos::focused_window_frame(ax, pid);           // nothing when unreadable
//   auto editable = platform::macos::has_editable_text_focus(ax);          // error text when unreadable
//
// Errors are sentences with the attribute and the desktop's error number,
// "AXFocusedWindow unavailable (AXError -25211)", for log lines; nothing here
// throws. No state: any thread (the full-screen watcher, the hotkey handler,
// the finish thread), calls may overlap.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "platform/accessibility.h"
#include "platform/geometry.h"

namespace platform::macos {

// The editable-text roles: a focused control with one of these takes text
// even when its value cannot be set.
inline constexpr std::string_view EDITABLE_TEXT_ROLES[] = {"AXTextField", "AXTextArea", "AXComboBox", "AXSearchField"};

// The attribute's value. Error (code "ax_error") "<name> unavailable (AXError <n>)"
// when the read fails or yields no value.
common::Result<AXValue> copy_attribute(Accessibility& ax, const AXElement& element, std::string_view name);

// The application's "AXFocusedWindow". Errors: "AXUIElementCreateApplication
// returned null", or the error of copy_attribute.
common::Result<AXElement> focused_window(Accessibility& ax, int32_t pid);

// x, y from "AXPosition" and width, height from "AXSize" of the focused window;
// nothing when any of that cannot be read.
std::optional<Rect> focused_window_frame(Accessibility& ax, int32_t pid);

// "AXFullScreen" of the focused window; nothing without a focused window or
// when the attribute is missing or not a flag.
std::optional<bool> focused_window_is_fullscreen(Accessibility& ax, int32_t pid);

// Whether the focused control anywhere on screen takes text: its "AXValue" can
// be set, or its "AXRole" is an editable-text role. Errors: "AXUIElementCreateSystemWide
// returned null"; the error of reading "AXFocusedUIElement" or "AXRole"; "AXRole was not a string".
common::Result<bool> has_editable_text_focus(Accessibility& ax);

}  // namespace platform::macos
