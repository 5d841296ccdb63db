#include "text/rich_clipboard.h"

#include <string>

#include "platform/pasteboard.h"

namespace text::rich_clipboard {

common::Status set_string_for_type(::platform::Pasteboard& pasteboard, std::string_view text, std::string_view type) {
  if (!pasteboard.set_string(text, type)) {
    return common::Error("pasteboard_rejected", "NSPasteboard rejected type " + std::string(type));
  }
  return common::ok_status();
}

}  // namespace text::rich_clipboard
