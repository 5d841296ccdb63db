// Putting text into whatever application has the keyboard focus: save the
// pasteboard, write the text, type Command-V, and give the saved contents
// back half a second later.
//
//   auto desktop = app.desktop_handle();
//   text::paste::PasteHooks hooks;
//   hooks.clipboard_written = [&] { timing.mark(id, "clipboard_write"); };
//   hooks.keys_posted = [](const common::Status& st) { if (!st) offer_recovery(); };
//   auto st = text::paste::inject_text_with_saved_clipboard(desktop, turn, text, std::nullopt, hooks);
//   if (!st) ...   // the pasteboard refused the text: no key was typed, nothing reached the target
//
// The inject calls return once the text is on the pasteboard; the rest runs
// as delayed work on the desktop's clock: 15 ms, key down (V with the command
// flag), 8 ms, key up, 500 ms, restore. The restore is skipped when the
// pasteboard changed hands after our write (a copy the user made meanwhile is
// kept). Pasted text is never logged, only where it went.
//
// Where the pasteboard can see the application in front ask for the text
// (Pasteboard::watch_paste), the paste counts as made only once it did: the
// keys' outcome waits for that request, at most 450 ms after the key up, and
// is the error "paste_not_taken" when none came. Elsewhere it is taken on
// trust once the keys went out.
//
// Any thread; the hooks run on the clock's task threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/desktop.h"
#include "text/rich_clipboard.h"
#include "text/rich_text.h"

namespace text::paste {

inline constexpr std::chrono::milliseconds KEYS_AFTER{15};
inline constexpr std::chrono::milliseconds KEY_UP_AFTER{8};
inline constexpr std::chrono::milliseconds RESTORE_AFTER{500};
inline constexpr std::chrono::milliseconds DELAYED_RESTORE_AFTER{40};
// How long after the key up the application in front may take to ask for
// the text (before the restore takes it away).
inline constexpr std::chrono::milliseconds TAKEN_WITHIN{450};

// The keys' error where nothing on the desktop can type them
// (KeyEvents::post's "no_paste_keys"): the text is left on the clipboard,
// not restored, for the person to paste.
inline constexpr std::string_view NO_PASTE_KEYS = "no_paste_keys";

// The name the log gives an application that has none.
inline constexpr std::string_view UNKNOWN_APP = "Unknown App";

// The clipboard's turn for one program's pastes: a paste saves and writes,
// and a finished paste gives the saved contents back, only while holding it,
// so one paste's give-back never lands between another's write and its keys.
// While a paste's give-back is pending, a paste that starts runs it first, so
// what the new paste saves (and gives back at its end) is what the person
// had, not the earlier paste's text. One per program, shared by every paste.
struct PasteTurn {
  std::mutex mutex;
  // The pending give-back (empty when none), run in the turn; answers what to
  // tell once the turn is let go. `serial` names it.
  std::function<std::function<void()>()> give_back;  // guarded by mutex
  uint64_t serial = 0;                               // guarded by mutex
};

struct PasteHooks {
  // The text is on the pasteboard (before any key is typed).
  std::function<void()> clipboard_written;
  // Command-V was typed (ok) or could not be (the error's message is the
  // failure line's reason); where the paste can be seen landing, ok only
  // once the application asked for the text.
  std::function<void(const common::Status&)> keys_posted;
  // The paste is over: the saved contents are back, or were left alone
  // because the pasteboard changed hands.
  std::function<void(bool restored)> finished;
};

// The frontmost application's name, trimmed; UNKNOWN_APP when there is none
// or its name is blank.
std::string get_active_app_name(::platform::Workspace& workspace);

// Writes plain text and starts the paste. `saved` is what to give back after;
// without one the pasteboard is saved here, before the write. Error: the
// refused write ("pasteboard_rejected"); nothing is typed then, and the saved
// contents are put back at once.
common::Status inject_text_with_saved_clipboard(const std::shared_ptr<::platform::Desktop>& desktop,
                                                const std::shared_ptr<PasteTurn>& turn, std::string_view text,
                                                std::optional<rich_clipboard::ClipboardSnapshot> saved,
                                                PasteHooks hooks = {});

// The same for a result with an optional document, written for the target
// application (rich_clipboard::write_paste_payload).
common::Status inject_paste_payload_with_saved_clipboard(const std::shared_ptr<::platform::Desktop>& desktop,
                                                         const std::shared_ptr<PasteTurn>& turn,
                                                         const rich_text::PastePayload& payload,
                                                         std::string_view target_app_name,
                                                         std::optional<rich_clipboard::ClipboardSnapshot> saved,
                                                         PasteHooks hooks = {});

// Starts the timed part of a paste: keys, then the restore of `saved` unless
// the pasteboard's change count is no longer `written_count`. Returns at once.
void paste_and_restore(const std::shared_ptr<::platform::Desktop>& desktop, const std::shared_ptr<PasteTurn>& turn,
                       rich_clipboard::ClipboardSnapshot saved, int64_t written_count, PasteHooks hooks = {});

// Types Command-V: key down, 8 ms, key up. `done` gets the method's name
// ("CGEvent") or the error "<method> failed (<step>)"; when the key down
// failed nothing was posted, when the key up failed the key down was.
void fire_paste_shortcut(const std::shared_ptr<::platform::Desktop>& desktop,
                         std::function<void(common::Result<std::string>)> done);

// Gives `saved` back 40 ms from now, for a caller that saved the pasteboard
// and then did not paste.
void restore_after_delay(const std::shared_ptr<::platform::Desktop>& desktop, const std::shared_ptr<PasteTurn>& turn,
                         rich_clipboard::ClipboardSnapshot saved);

}  // namespace text::paste
