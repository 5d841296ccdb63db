#include "text/paste.h"

#include <mutex>
#include <utility>

#include "host/dev_log.h"
#include "platform/key_events.h"
#include "text/unicode.h"

namespace text::paste {
namespace {

constexpr std::string_view TAG = "Paste";

using Desktop = ::platform::Desktop;
using Snapshot = rich_clipboard::ClipboardSnapshot;

// What a paste gives back once it is over: the saved contents, unless the
// clipboard changed hands after the paste's own write (no `written_count`:
// given back whatever happened since). It runs once, in the clipboard's turn
// (PasteTurn): at its time, or earlier when another paste starts
// first.
struct GiveBack {
  // The timers that run it keep both alive.
  Desktop* desktop = nullptr;
  PasteTurn* turn = nullptr;
  Snapshot saved;
  std::optional<int64_t> written_count;
  std::function<void(bool restored)> finished;
  bool done = false;  // guarded by the turn's mutex
  uint64_t serial = 0;

  // In the turn; `give` false: the paste's text stays (nothing typed it).
  // Answers the `finished` call to make once the turn is let go.
  std::function<void()> run_locked(bool give = true) {
    if (done) return nullptr;
    done = true;
    auto& pasteboard = desktop->pasteboard();
    const bool untouched = give && (!written_count || pasteboard.change_count() == *written_count);
    if (!give) {
      // Left for the person to paste.
    } else if (untouched) {
      rich_clipboard::restore_snapshot(pasteboard, saved);
      if (written_count) host::log_dev(TAG, "\u2713 Clipboard restored.");
    } else {
      host::log_dev(TAG, "Clipboard changed during the paste; keeping the new contents.");
    }
    saved = {};
    if (!finished) return nullptr;
    return [finished = std::move(finished), untouched] { finished(untouched); };
  }
};

// In the turn: `give_back` becomes the pending one.
void make_pending_locked(PasteTurn& turn, const std::shared_ptr<GiveBack>& give_back) {
  give_back->serial = ++turn.serial;
  turn.give_back = [give_back] { return give_back->run_locked(); };
}

// At its time: runs `give_back` unless an earlier start ran it already.
void give_back_when_due(const std::shared_ptr<GiveBack>& give_back, bool give = true) {
  auto& turn = *give_back->turn;
  std::function<void()> finished;
  {
    std::lock_guard lock(turn.mutex);
    if (turn.serial == give_back->serial) turn.give_back = nullptr;
    finished = give_back->run_locked(give);
  }
  if (finished) finished();
}

common::Error keys_failed(const std::string& method, const common::Error& step) {
  // Nothing on this desktop types keys: the caller leaves the text on the
  // clipboard for the person to paste.
  if (step.code == NO_PASTE_KEYS) return step;
  return common::Error("paste_keys_failed", method + " failed (" + step.message + ")");
}

void start_keys(const std::shared_ptr<Desktop>& desktop, const std::shared_ptr<PasteTurn>& turn,
                std::shared_ptr<GiveBack> give_back, PasteHooks hooks);

// Clears and writes through `write`, then starts the paste; the error of a
// refused write ends it there. The save and the write are made in the
// clipboard's turn, after any earlier paste has given its contents back.
common::Status inject(const std::shared_ptr<Desktop>& desktop, const std::shared_ptr<PasteTurn>& turn_handle,
                      std::optional<Snapshot> saved, PasteHooks hooks, const std::function<common::Status()>& write,
                      std::string_view populated, std::string_view failed) {
  auto& turn = *turn_handle;
  std::function<void()> earlier_finished;
  common::Status written = common::ok_status();
  auto give_back = std::make_shared<GiveBack>();
  {
    std::lock_guard lock(turn.mutex);
    if (auto earlier = std::exchange(turn.give_back, nullptr)) earlier_finished = earlier();
    Snapshot snapshot = saved ? std::move(*saved) : rich_clipboard::snapshot_general_pasteboard(desktop->pasteboard());
    written = write();
    if (!written) {
      // The write may have cleared the pasteboard before it was refused: what
      // the user had there comes back at once.
      rich_clipboard::restore_snapshot(desktop->pasteboard(), snapshot);
    } else {
      *give_back = GiveBack{desktop.get(), &turn, std::move(snapshot), desktop->pasteboard().change_count(),
                            std::move(hooks.finished)};
      make_pending_locked(turn, give_back);
    }
  }
  if (earlier_finished) earlier_finished();
  if (!written) {
    host::log_dev_err(TAG, std::string(failed) + written.error().message);
    return written;
  }
  if (hooks.clipboard_written) hooks.clipboard_written();
  host::log_dev(TAG, populated);
  start_keys(desktop, turn_handle, std::move(give_back), std::move(hooks));
  return common::ok_status();
}

}  // namespace

std::string get_active_app_name(::platform::Workspace& workspace) {
  auto front = workspace.frontmost_application();
  if (!front) return std::string(UNKNOWN_APP);
  const auto name = unicode::trim(front->name);
  return name.empty() ? std::string(UNKNOWN_APP) : std::string(name);
}

common::Status inject_text_with_saved_clipboard(const std::shared_ptr<Desktop>& desktop,
                                                const std::shared_ptr<PasteTurn>& turn, std::string_view text,
                                                std::optional<Snapshot> saved, PasteHooks hooks) {
  host::log_dev(TAG, "Targeting active app: " + get_active_app_name(desktop->workspace()));
  const std::string owned(text);
  return inject(
      desktop, turn, std::move(saved), std::move(hooks),
      [&] {
        desktop->pasteboard().clear_contents();
        return rich_clipboard::set_string_for_type(desktop->pasteboard(), owned,
                                                   ::platform::pasteboard_type::PLAIN_TEXT);
      },
      "\u2713 Clipboard populated.", "\u2717 Failed to set clipboard text: ");
}

common::Status inject_paste_payload_with_saved_clipboard(const std::shared_ptr<Desktop>& desktop,
                                                         const std::shared_ptr<PasteTurn>& turn,
                                                         const rich_text::PastePayload& payload,
                                                         std::string_view target_app_name, std::optional<Snapshot> saved,
                                                         PasteHooks hooks) {
  const bool rich = payload.document.has_value() && !payload.document->blocks.empty();
  host::log_dev(TAG, "Targeting active app: " + std::string(target_app_name) + " (rich=" + (rich ? "true" : "false") +
                         ")");
  return inject(
      desktop, turn, std::move(saved), std::move(hooks),
      [&] { return rich_clipboard::write_paste_payload(desktop->pasteboard(), payload, target_app_name); },
      "\u2713 Clipboard payload populated.", "\u2717 Failed to populate clipboard payload: ");
}

namespace {

// Whether the application in front took the paste: its request for the text,
// the keys' outcome and the time limit, in whatever order they come. The
// outcome is told once.
struct Witness {
  std::mutex mutex;
  bool seen = false;
  bool keys_done = false;
  bool told = false;
};

}  // namespace

void paste_and_restore(const std::shared_ptr<Desktop>& desktop, const std::shared_ptr<PasteTurn>& turn, Snapshot saved,
                       int64_t written_count, PasteHooks hooks) {
  auto give_back = std::make_shared<GiveBack>(
      GiveBack{desktop.get(), turn.get(), std::move(saved), written_count, std::move(hooks.finished)});
  {
    std::lock_guard lock(turn->mutex);
    make_pending_locked(*turn, give_back);
  }
  start_keys(desktop, turn, std::move(give_back), std::move(hooks));
}

namespace {

void start_keys(const std::shared_ptr<Desktop>& desktop, const std::shared_ptr<PasteTurn>& turn,
                std::shared_ptr<GiveBack> give_back, PasteHooks hooks) {
  auto& clock = desktop->clock();
  const auto started = clock.steady_now();
  clock.after(KEYS_AFTER, [desktop, turn, give_back = std::move(give_back), hooks = std::move(hooks),
                           started]() mutable {
    auto witness = std::make_shared<Witness>();
    auto tell = std::make_shared<std::function<void(const common::Status&)>>(hooks.keys_posted);
    const auto since_start = [desktop, started] {
      return std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(desktop->clock().steady_now() - started).count());
    };
    // Armed before the keys: the application may ask at once.
    const bool watched = desktop->pasteboard().watch_paste([witness, tell, since_start] {
      {
        std::lock_guard lock(witness->mutex);
        witness->seen = true;
        if (!witness->keys_done || witness->told) return;
        witness->told = true;
      }
      host::log_dev(TAG, "\u2713 The application in front took the text " + since_start() + "ms after the paste began.");
      if (*tell) (*tell)(common::ok_status());
    });
    fire_paste_shortcut(desktop, [desktop, turn, give_back = std::move(give_back), witness, tell, watched,
                                  since_start](common::Result<std::string> method) mutable {
      const std::string chord = desktop->key_events().chord({::platform::key_code::V, ::platform::key_flag::COMMAND, true});
      if (!method && method.error().code == NO_PASTE_KEYS) {
        // The text stays where it is: the person pastes it.
        if (watched) desktop->pasteboard().stop_watching_paste();
        host::log_dev(TAG, "No keys can be typed here (" + method.error().message + "); the text stays on the clipboard.");
        if (*tell) (*tell)(method.error());
        give_back_when_due(give_back, false);
        return;
      }
      if (!method) {
        if (watched) desktop->pasteboard().stop_watching_paste();
        host::log_dev_err(TAG, "\u2717 " + chord + " injection failed: " + method.error().message);
        if (*tell) (*tell)(method.error());
      } else {
        host::log_dev(TAG, "\u2713 " + chord + " posted via " + *method + " in " + since_start() + "ms.");
        bool taken = !watched;
        {
          std::lock_guard lock(witness->mutex);
          witness->keys_done = true;
          if (watched && witness->seen && !witness->told) {
            witness->told = true;
            taken = true;
          }
        }
        if (taken) {
          if (watched) host::log_dev(TAG, "\u2713 The application in front took the text.");
          if (*tell) (*tell)(common::ok_status());
        } else if (watched) {
          // Nothing yet: the application has until the limit to ask.
          desktop->clock().after(TAKEN_WITHIN, [desktop, witness, tell, chord] {
            {
              std::lock_guard lock(witness->mutex);
              if (witness->told) return;
              witness->told = true;
            }
            desktop->pasteboard().stop_watching_paste();
            const std::string why = "the application in front asked for no text after " + chord;
            host::log_dev_err(TAG, "\u2717 Paste not taken: " + why + ".");
            if (*tell) (*tell)(common::Error("paste_not_taken", why));
          });
        }
      }
      // The saved contents come back whether or not the keys were typed.
      desktop->clock().after(RESTORE_AFTER, [desktop, turn, give_back = std::move(give_back)] { give_back_when_due(give_back); });
    });
  });
}

}  // namespace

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

void restore_after_delay(const std::shared_ptr<Desktop>& desktop, const std::shared_ptr<PasteTurn>& turn, Snapshot saved) {
  auto give_back = std::make_shared<GiveBack>(GiveBack{desktop.get(), turn.get(), std::move(saved), std::nullopt, nullptr});
  {
    std::lock_guard lock(turn->mutex);
    make_pending_locked(*turn, give_back);
  }
  desktop->clock().after(DELAYED_RESTORE_AFTER,
                         [desktop, turn, give_back = std::move(give_back)] { give_back_when_due(give_back); });
}

}  // namespace text::paste
