/*
 * Saves and restores the pasteboard's contents and writes a paste's text in the forms its target
 * takes. Writing clears the pasteboard first, so a caller that wants the old contents back must
 * take its snapshot before. Nothing here locks: paste.cpp makes its calls while holding the
 * PasteTurn mutex.
 */
#include "text/rich_clipboard.h"

#include <string>

#include "platform/pasteboard.h"

namespace text::rich_clipboard {
namespace {

namespace types = ::platform::pasteboard_type;

bool has_blocks(const rich_text::PastePayload& payload) {
  return payload.document.has_value() && !payload.document->blocks.empty();
}

std::string bullets_as_hyphens(std::string text) {
  static constexpr std::string_view BULLET = "\u2022";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Near the end compare() sees a shorter tail, which can't match. The bullet is three bytes in
    // UTF-8, so "• one" shrinks from seven bytes to five.
    if (text.compare(i, BULLET.size(), BULLET) == 0) {
      out += '-';
      i += BULLET.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

// Looks at the first item only; text held by a later item is not found. An empty string stored for
// the type is returned as such, not as nullopt.
std::optional<std::string> ClipboardSnapshot::string_for_type(std::string_view type) const {
  if (items.empty()) return std::nullopt;
  for (const auto& [t, data] : items.front().representations) {
    if (t == type) return data;
  }
  return std::nullopt;
}

common::Status set_string_for_type(::platform::Pasteboard& pasteboard, std::string_view text, std::string_view type) {
  if (!pasteboard.set_string(text, type)) {
    return common::Error("pasteboard_rejected", "NSPasteboard rejected type " + std::string(type));
  }
  return common::ok_status();
}

std::optional<std::string> read_string_for_type(::platform::Pasteboard& pasteboard, std::string_view type) {
  return pasteboard.string_for_type(type);
}

ClipboardSnapshot snapshot_general_pasteboard(::platform::Pasteboard& pasteboard) {
  return ClipboardSnapshot{pasteboard.items()};
}

void restore_snapshot(::platform::Pasteboard& pasteboard, const ClipboardSnapshot& snapshot) {
  pasteboard.clear_contents();
  // With an empty snapshot the pasteboard is left cleared.
  if (!snapshot.items.empty()) (void)pasteboard.write_items(snapshot.items);  // a refused type is left out
}

common::Status write_clipboard_payload(::platform::Pasteboard& pasteboard, std::string_view plain,
                                       const std::optional<std::string>& html, const std::optional<std::string>& rtf) {
  pasteboard.clear_contents();
  // Plain text goes first and decides the outcome. When it is refused the old contents are already
  // cleared, and putting them back is up to the caller.
  if (auto st = set_string_for_type(pasteboard, plain, types::PLAIN_TEXT); !st) return st;
  // A refused HTML or RTF form is ignored, since the plain text is already there to paste.
  if (html) (void)set_string_for_type(pasteboard, *html, types::HTML);
  if (rtf) (void)set_string_for_type(pasteboard, *rtf, types::RTF);
  return common::ok_status();
}

common::Status write_paste_payload(::platform::Pasteboard& pasteboard, const rich_text::PastePayload& payload,
                                   std::string_view target_app_name) {
  std::string plain = payload.fallback_plain_text(target_app_name);
  const auto kind = rich_text::classify_target_app(target_app_name);
  if (has_blocks(payload) && !rich_text::is_plain_only(kind)) {
    return write_clipboard_payload(pasteboard, plain, payload.document->render_html(),
                                   payload.document->render_rtf(target_app_name));
  }
  // Reached for a plain-only target or a payload without blocks. Targets other than a terminal
  // keep their bullets.
  if (kind == rich_text::TargetAppKind::Terminal) plain = bullets_as_hyphens(std::move(plain));
  pasteboard.clear_contents();
  return set_string_for_type(pasteboard, plain, types::PLAIN_TEXT);
}

}  // namespace text::rich_clipboard
