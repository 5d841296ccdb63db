// Writing text to the general pasteboard.
//
//   auto& pasteboard = app.desktop().pasteboard();
//   auto written = text::rich_clipboard::set_string_for_type(pasteboard, text, platform::pasteboard_type::PLAIN_TEXT);
//   if (!written) show(written.error().message);   // "NSPasteboard rejected type public.utf8-plain-text"
//
// Does not clear the pasteboard first: the caller decides whether the text
// replaces what is there (clear_contents) or joins it as another type. Any thread.
#pragma once

#include <string_view>

#include "common/result.h"
#include "platform/pasteboard.h"

namespace text::rich_clipboard {

// Error code "pasteboard_rejected" when the pasteboard refuses the type.
common::Status set_string_for_type(::platform::Pasteboard& pasteboard, std::string_view text, std::string_view type);

}  // namespace text::rich_clipboard
