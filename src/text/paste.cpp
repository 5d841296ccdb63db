#include "text/paste.h"

#include <utility>

#include "host/dev_log.h"
#include "platform/key_events.h"
#include "text/unicode.h"

namespace text::paste {
namespace {

constexpr std::string_view TAG = "Paste";

using Desktop = ::platform::Desktop;
using Snapshot = rich_clipboard::ClipboardSnapshot;

void restore_unless_moved(Desktop& desktop, const Snapshot& saved, int64_t written_count, const PasteHooks& hooks) {
  auto& pasteboard = desktop.pasteboard();
  const bool untouched = pasteboard.change_count() == written_count;
  if (untouched) {
    rich_clipboard::restore_snapshot(pasteboard, saved);
    host::log_dev(TAG, "\u2713 Clipboard restored.");
  } else {
    host::log_dev(TAG, "Clipboard changed during the paste; keeping the new contents.");
  }
  if (hooks.finished) hooks.finished(untouched);
}

common::Error keys_failed(const std::string& method, const common::Error& step) {
  return common::Error("paste_keys_failed", method + " failed (" + step.message + ")");
}

// Clears and writes through `write`, then starts the paste; the error of a
// refused write ends it there.
common::Status inject(const std::shared_ptr<Desktop>& desktop, std::optional<Snapshot> saved, PasteHooks hooks,
                      const std::function<common::Status()>& write, std::string_view populated,
                      std::string_view failed) {
  Snapshot snapshot = saved ? std::move(*saved) : rich_clipboard::snapshot_general_pasteboard(desktop->pasteboard());
  if (auto st = write(); !st) {
    host::log_dev_err(TAG, std::string(failed) + st.error().message);
    // The write may have cleared the pasteboard before it was refused: what
    // the user had there comes back at once.
    rich_clipboard::restore_snapshot(desktop->pasteboard(), snapshot);
    return st;
  }
  const int64_t written_count = desktop->pasteboard().change_count();
  if (hooks.clipboard_written) hooks.clipboard_written();
  host::log_dev(TAG, populated);
  paste_and_restore(desktop, std::move(snapshot), written_count, std::move(hooks));
  return common::ok_status();
}

}  // namespace

std::string get_active_app_name(::platform::Workspace& workspace) {
  auto front = workspace.frontmost_application();
  if (!front) return std::string(UNKNOWN_APP);
  const auto name = unicode::trim(front->name);
  return name.empty() ? std::string(UNKNOWN_APP) : std::string(name);
}

common::Status inject_text_with_saved_clipboard(const std::shared_ptr<Desktop>& desktop, std::string_view text,
                                                std::optional<Snapshot> saved, PasteHooks hooks) {
  host::log_dev(TAG, "Targeting active app: " + get_active_app_name(desktop->workspace()));
  const std::string owned(text);
  return inject(
      desktop, std::move(saved), std::move(hooks),
      [&] {
        desktop->pasteboard().clear_contents();
        return rich_clipboard::set_string_for_type(desktop->pasteboard(), owned,
                                                   ::platform::pasteboard_type::PLAIN_TEXT);
      },
      "\u2713 Clipboard populated.", "\u2717 Failed to set clipboard text: ");
}

common::Status inject_paste_payload_with_saved_clipboard(const std::shared_ptr<Desktop>& desktop,
                                                         const rich_text::PastePayload& payload,
                                                         std::string_view target_app_name, std::optional<Snapshot> saved,
                                                         PasteHooks hooks) {
  const bool rich = payload.document.has_value() && !payload.document->blocks.empty();
  host::log_dev(TAG, "Targeting active app: " + std::string(target_app_name) + " (rich=" + (rich ? "true" : "false") +
                         ")");
  return inject(
      desktop, std::move(saved), std::move(hooks),
      [&] { return rich_clipboard::write_paste_payload(desktop->pasteboard(), payload, target_app_name); },
      "\u2713 Clipboard payload populated.", "\u2717 Failed to populate clipboard payload: ");
}

void paste_and_restore(const std::shared_ptr<Desktop>& desktop, Snapshot saved, int64_t written_count,
                       PasteHooks hooks) {
  auto& clock = desktop->clock();
  const auto started = clock.steady_now();
  clock.after(KEYS_AFTER, [desktop, saved = std::move(saved), written_count, hooks = std::move(hooks),
                           started]() mutable {
    fire_paste_shortcut(desktop, [desktop, saved = std::move(saved), written_count, hooks = std::move(hooks),
                                  started](common::Result<std::string> method) mutable {
      if (method) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(desktop->clock().steady_now() - started);
        host::log_dev(TAG, "\u2713 Cmd+V posted via " + *method + " in " + std::to_string(ms.count()) + "ms.");
        if (hooks.keys_posted) hooks.keys_posted(common::ok_status());
      } else {
        host::log_dev_err(TAG, "\u2717 Cmd+V injection failed: " + method.error().message);
        if (hooks.keys_posted) hooks.keys_posted(method.error());
      }
      // The saved contents come back whether or not the keys were typed.
      desktop->clock().after(RESTORE_AFTER, [desktop, saved = std::move(saved), written_count,
                                             hooks = std::move(hooks)] {
        restore_unless_moved(*desktop, saved, written_count, hooks);
      });
    });
  });
}

void fire_paste_shortcut(const std::shared_ptr<Desktop>& desktop,
                         std::function<void(common::Result<std::string>)> done) {
  auto& keys = desktop->key_events();
  const std::string method = keys.method();
  if (auto down = keys.post({::platform::key_code::V, ::platform::key_flag::COMMAND, true}); !down) {
    done(keys_failed(method, down.error()));
    return;
  }
  desktop->clock().after(KEY_UP_AFTER, [desktop, method, done = std::move(done)] {
    auto up = desktop->key_events().post({::platform::key_code::V, ::platform::key_flag::COMMAND, false});
    if (!up) {
      done(keys_failed(method, up.error()));
      return;
    }
    done(method);
  });
}

void restore_after_delay(const std::shared_ptr<Desktop>& desktop, Snapshot saved) {
  desktop->clock().after(DELAYED_RESTORE_AFTER, [desktop, saved = std::move(saved)] {
    rich_clipboard::restore_snapshot(desktop->pasteboard(), saved);
  });
}

}  // namespace text::paste
