// Words a session could not deliver, held so that the user can copy them:
// the overlay pill offers them with a button ("Copy original", "Copy
// request") after a translation, an Assistant request or a paste failed.
//
//   dictation::offer_speech_recovery(app, {.session_id = id, .message = "Couldn't translate, so nothing was pasted.",
//                                          .action = "Copy original", .text = original,
//                                          .mode = "translate", .reason = "Translation failed"});
//   auto copied = dictation::copy_speech_recovery(app, id);   // the overlay's button
//   dictation::state(app).recovery.clear();                    // every accepted press, the panic reset
//
// At most one text is held; a new offer replaces it. It belongs to the account
// signed in when it was offered: once the gateway holds another account (or
// none: a sign-out, or a page clearing the gateway) it is no longer
// available, even before the account hook cleared it. Any thread; the cell's
// lock covers only the copy in or out (the pasteboard is written after it).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace host {
class App;
}

namespace dictation {

class SpeechRecovery {
 public:
  // `owner`: the signed-in user the words are for (nothing: nobody).
  void hold(uint64_t session_id, std::optional<std::string> owner, std::string text);
  void clear();
  // The text held for `session_id` and `owner`; nothing when another
  // session's or account's (or none) is held.
  std::optional<std::string> text_for(uint64_t session_id, const std::optional<std::string>& owner) const;

 private:
  struct Held {
    uint64_t session_id = 0;
    std::optional<std::string> owner;
    std::string text;
  };
  mutable std::mutex mu_;
  std::optional<Held> held_;
};

struct RecoveryOffer {
  uint64_t session_id = 0;
  std::string message;  // what failed, shown on the pill
  std::string action;   // the copy button's label
  std::string text;     // the words to keep
  std::string mode;     // the history entry's mode: "dictate", "translate", "assistant"
  std::string reason;   // the history entry's reason
};

// Unless a newer session started: a blank text only shows the message
// ("offline-notice"); otherwise the text (trimmed) goes to the recent history
// (pasted false, with the mode, the reason and the session's application),
// is held, the pill is shown and "speech-recovery" {"sessionId", "message",
// "action"} goes to every window.
void offer_speech_recovery(host::App& app, const RecoveryOffer& offer);

// Puts the held text of `session_id` on the pasteboard as plain text only.
// Errors: "That text is no longer available." (nothing held for it), or the
// pasteboard's refusal. The text stays held.
common::Status copy_speech_recovery(host::App& app, uint64_t session_id);

}  // namespace dictation
