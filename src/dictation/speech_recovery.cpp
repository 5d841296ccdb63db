/*
 * Keeps the words of a failed delivery and releases them only to the session and account they were
 * held for. An offer goes through history, the held cell, the pill and the event, in that order; a
 * later copy request reads the cell back. Both sides get the owner from the same helper, so their
 * comparison is consistent.
 */
#include "dictation/speech_recovery.h"

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "dictation/app_context.h"
#include "dictation/codes.h"
#include "dictation/dictation_state.h"
#include "dictation/on_device.h"
#include "engine/engine.h"
#include "history/recent.h"
#include "host/app.h"
#include "text/rich_clipboard.h"
#include "text/unicode.h"

namespace dictation {

namespace {

// A missing gateway and a gateway without a user both give nothing, so they count as the same
// owner.
std::optional<std::string> signed_in_user(host::App& app) {
  auto gateway = app.state<account::GatewayState>();
  return gateway ? gateway->user_id() : std::nullopt;
}

}  // namespace

void SpeechRecovery::hold(uint64_t session_id, std::optional<std::string> owner, std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = Held{session_id, std::move(owner), std::move(text)};
}

void SpeechRecovery::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  held_.reset();
}

std::optional<std::string> SpeechRecovery::text_for(uint64_t session_id, const std::optional<std::string>& owner) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Two empty owners compare equal: words held while nobody was signed in stay available as long
  // as nobody is.
  if (!held_ || held_->session_id != session_id || held_->owner != owner) return std::nullopt;
  return held_->text;
}

void offer_speech_recovery(host::App& app, const RecoveryOffer& offer) {
  DictationState& d = state(app);
  // A late offer from a superseded session is dropped whole, without a notice or a history entry.
  if (d.session.current_session() != offer.session_id) return;
  const std::string text(text::unicode::trim(offer.text));
  if (text.empty()) {
    engine::show_notice(app, offer.message);
    return;
  }
  history::recent::record(app.state<history::HistoryState>(), app.state<account::GatewayState>(), offer.session_id,
                          offer.mode, text, d.style_app.of(offer.session_id), /*pasted=*/false, offer.reason);
  // Held before the event is emitted, so a copy request made in response to it already finds the
  // text.
  d.recovery.hold(offer.session_id, signed_in_user(app), text);
  on_device::reveal_pill(app);
  app.emit("speech-recovery", SpeechRecoveryPayload{offer.session_id, offer.message, offer.action}.to_json());
}

common::Status copy_speech_recovery(host::App& app, uint64_t session_id) {
  auto text = state(app).recovery.text_for(session_id, signed_in_user(app));
  // Checked before the pasteboard is cleared, so a refused request leaves its contents alone.
  if (!text) return common::Error{codes::UNAVAILABLE, std::string(history::recent::NO_LONGER_AVAILABLE)};
  auto& pasteboard = app.desktop().pasteboard();
  pasteboard.clear_contents();
  return text::rich_clipboard::set_string_for_type(pasteboard, *text, "public.utf8-plain-text");
}

}  // namespace dictation
