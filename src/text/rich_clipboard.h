// The general pasteboard as the paste path uses it: typed string writes and
// reads, whole-contents snapshots and their restore, and the plain or
// formatted write of a result.
//
//   auto& pasteboard = app.desktop().pasteboard();
//   auto saved = text::rich_clipboard::snapshot_general_pasteboard(pasteboard);
//   auto written = text::rich_clipboard::write_paste_payload(pasteboard, payload, "TextEdit");
//   if (!written) show(written.error().message);   // "NSPasteboard rejected type public.utf8-plain-text"
//   text::rich_clipboard::restore_snapshot(pasteboard, saved);
//
// Nothing here raises or retries; each call reports through its result. Any
// thread; the pasteboard itself is shared with every other application, which
// may take it between any two calls (its change count tells).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/pasteboard.h"
#include "text/rich_text.h"

namespace text::rich_clipboard {

// What the pasteboard held: every item with every type's data (text, pictures,
// files alike), so a restore gives back all of it.
struct ClipboardSnapshot {
  std::vector<::platform::PasteboardItem> items;

  // The first item's data of that type, as the string calls would read it.
  std::optional<std::string> string_for_type(std::string_view type) const;
  bool operator==(const ClipboardSnapshot&) const = default;
};

// Does not clear the pasteboard first: the caller decides whether the text
// replaces what is there (clear_contents) or joins it as another type. Error
// code "pasteboard_rejected" when the pasteboard refuses the type.
common::Status set_string_for_type(::platform::Pasteboard& pasteboard, std::string_view text, std::string_view type);

// The text stored under that type, or nothing.
std::optional<std::string> read_string_for_type(::platform::Pasteboard& pasteboard, std::string_view type);

ClipboardSnapshot snapshot_general_pasteboard(::platform::Pasteboard& pasteboard);

// Clears, then writes back every item of the snapshot. A refused type is left
// out and the rest still written; never fails. An empty snapshot leaves the
// pasteboard empty.
void restore_snapshot(::platform::Pasteboard& pasteboard, const ClipboardSnapshot& snapshot);

// Clears, writes the plain text, then the HTML and the RTF when given. A
// refused plain text is the error and nothing else is written; refusals of
// the other two are ignored.
common::Status write_clipboard_payload(::platform::Pasteboard& pasteboard, std::string_view plain,
                                       const std::optional<std::string>& html, const std::optional<std::string>& rtf);

// The write of a result for the application about to receive it:
// - plain text: the payload's own when it is not blank, else the document's
//   plain rendering for that application, else "";
// - with a document of at least one block, and a target that is neither a code
//   editor nor a terminal: that plain text, the HTML and the RTF renderings;
// - otherwise plain text alone, with every "•" made "-" for a terminal.
// The error is the refused plain-text write.
common::Status write_paste_payload(::platform::Pasteboard& pasteboard, const rich_text::PastePayload& payload,
                                   std::string_view target_app_name);

}  // namespace text::rich_clipboard
