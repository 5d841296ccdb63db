/*
 * Takes a released dictation session from its last words to its delivery and closes it. Finish
 * runs once per session: it waits for the transcript, settles the text and the role, then either
 * cleans up or translates the text or sends it to the Assistant as an instruction. The results
 * meet in text_, paste_ and answer_, from which deliver() carries out at most one delivery. A
 * changed reset epoch or the stop flag cancels the session; both are read again between steps,
 * since the waits in between can be long. A cancelled or failed session still passes through
 * close(), which returns the clipboard and ends the delivery.
 */
#include "dictation/finish.h"

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "assistant/command_mode.h"
#include "assistant/speed_test.h"
#include "assistant/visual_cards.h"
#include "common/log.h"
#include "dictation/cloud_cleanup.h"
#include "dictation/codes.h"
#include "dictation/dictation_state.h"
#include "dictation/sound_cues.h"
#include "dictation/speech_recovery.h"
#include "dictation/usage_step.h"
#include "engine/engine.h"
#include "history/recent.h"
#include "host/app.h"
#include "host/dev_log.h"
#include "host/settings.h"
#include "platform/focused_window.h"
#include "platform/time_limit.h"
#include "text/paste.h"
#include "text/rich_clipboard.h"
#include "text/spoken_snippets.h"
#include "text/unicode.h"

namespace dictation {
namespace {

using namespace std::chrono_literals;
using assistant::command_mode::CommandAction;
using assistant::command_mode::CommandAnswer;
using assistant::command_mode::CommandPaste;

bool blank(std::string_view text) { return text::unicode::trim(text).empty(); }

// The on-device Assistant's reply as the action the finish step carries out:
// a paste made for the target application, or an answer to show.
common::Result<CommandAction> local_action(common::Result<engine::AssistantReply> reply, std::string_view target_app) {
  // The error passes on unchanged because ask_assistant() shows its message to the user for
  // on-device sessions; a cloud failure gets a fixed text instead.
  if (!reply) return reply.error();
  if (reply->kind == engine::AssistantReply::Kind::Answer) return CommandAction{CommandAnswer{.markdown = reply->markdown}};
  return CommandAction{
      CommandPaste{assistant::command_mode::paste_payload_from_markdown(reply->markdown, target_app), reply->markdown}};
}

const char* history_mode(HotkeyKind kind) {
  switch (kind) {
    case HotkeyKind::Command: return "assistant";
    case HotkeyKind::Translate: return "translate";
    case HotkeyKind::Dictation: break;
  }
  return "dictate";
}

// One session's finishing step, start to end.
class Finish {
 public:
  // The released session is copied into r_, but the stop flag is kept by reference and must
  // outlive this object and every stop_check() handed out.
  Finish(host::App& app, const ReleasedSession& released, const std::atomic<bool>& stop)
      : app_(app), d_(state(app)), r_(released), id_(released.session_id), stop_(stop) {}

  // The order is fixed: assemble() sets role_, which decides between the two middle steps, and
  // deliver() reads what they left behind. ask_assistant() does not test for cancellation at its
  // start, so the test stands here, while clean_up_or_translate() makes its own.
  void run() {
    d_.session.begin_delivery(id_);
    // The later "since release" figures count from here, the start of this step. The steps below
    // dereference released_at_ without a test, so it must be set before them.
    released_at_.emplace(d_.clock.get());
    wait_for_transcript();
    assemble();
    if (role_ != HotkeyKind::Command) clean_up_or_translate();
    host::log_dev("Dictation", "variant=elevenlabs final_pasted_chars=" + std::to_string(text_.size()));
    if (role_ == HotkeyKind::Command && !cancelled()) ask_assistant();
    deliver();
    close();
  }

 private:
  // A newer epoch, or the application's exit: nothing more is delivered.
  bool cancelled() const { return exiting() || d_.session.reset_epoch() != r_.epoch; }
  // Kept apart from cancelled() because an exit is handled differently from a newer press: it
  // gives another reason in the history and has the clipboard restored at once.
  bool exiting() const { return stop_.load(); }
  // Hands the exit to the calls that wait on a service, so it does not wait out their budget.
  std::function<bool()> stop_check() const {
    // Captures the flag and not this object, so a callee may hold the check without holding on to
    // the Finish.
    return [&stop = stop_] { return stop.load(); };
  }
  void step_log(std::string_view message) { assistant::command_mode::log_step(app_, message); }

  void wait_for_transcript() {
    const auto budget = r_.on_device ? ON_DEVICE_TRANSCRIPT_WAIT : finalize_timeout();
    host::log_dev("Paste", "Release received for session " + std::to_string(id_) + "; waiting up to " +
                               std::to_string(budget.count()) + "ms for ASR finalization.");
    // The limit is longer than the budget by the grace, so a transcript that arrives just after
    // the budget still counts.
    const platform::TimeLimit limit(d_.clock.get(), budget + TRANSCRIPT_GRACE);
    TranscriptWait waited = TranscriptWait::TimedOut;
    // In slices, so that the application's exit cuts the wait short.
    while (!stop_.load() && !limit.passed()) {
      waited = d_.session.wait_for_transcript(id_, r_.epoch, limit.next_slice());
      // TimedOut here means only that one slice ran out, so the loop goes on until the whole limit
      // has passed. Any other answer ends the wait.
      if (waited != TranscriptWait::TimedOut) break;
    }
    const std::string completed = std::to_string(d_.session.completed_session());
    // A timeout does not end the session: assemble() still takes whatever text has arrived by
    // then.
    if (waited == TranscriptWait::TimedOut) {
      common::log_err("Paste", "Timed out waiting for ASR finalization for session " + std::to_string(id_) +
                                   " after configured " + std::to_string(budget.count()) +
                                   "ms plus 250ms observation grace (completed=" + completed + ").");
      d_.timing.set_field(id_, "asr_wait", "timeout");
    }
    d_.timing.mark(id_, "asr_finalized");
    host::log_dev("Paste", "ASR wait ended after " + std::to_string(released_at_->elapsed_ms()) + "ms for session " +
                               std::to_string(id_) + " (completed=" + completed + ").");
  }

  void assemble() {
    text_ = d_.session.transcript_of(id_);
    // A newer press emptied the list: its words were kept for this session.
    if (text_.empty()) text_ = d_.session.superseded_transcript_of(id_);
    auto role = d_.session.take_role(id_);
    // The role held by the session state wins over the one noted at release. When there is one,
    // its capture is used even if empty, and r_.capture is not consulted.
    role_ = role ? role->kind : r_.kind;
    std::optional<PressCapture> capture = role ? role->capture : r_.capture;
    if (capture) {
      selection_ = capture->selected_text;
      saved_ = capture->snapshot;
    }
  }

  void clean_up_or_translate() {
    // On a return here text_ keeps the raw words, which deliver() needs for the history entry of a
    // cancelled session.
    if (cancelled() || blank(text_)) return;
    d_.timing.mark(id_, "cleanup_start");
    const platform::Stopwatch started(d_.clock.get());
    host::log_dev("Paste", "Starting final cleanup " + std::to_string(released_at_->elapsed_ms()) + "ms after release.");
    // A copy, because text_ is overwritten below: the recovery offer needs the words as spoken,
    // and the comparison further down needs them to tell whether anything changed.
    const std::string original = text_;
    if (role_ == HotkeyKind::Translate) {
      // Starts out as the "needs a language" error, so with no target language stored the failure
      // branch runs without any translation call.
      common::Result<std::string> translated =
          common::Error(codes::TRANSLATION_FAILED, std::string(TRANSLATION_NEEDS_LANGUAGE_MESSAGE));
      if (auto target = text::dictation_style::load_translation_language(host::stored_setting)) {
        translated = r_.on_device ? engine::of(app_)->translate(text_, *target)
                                  : cloud_cleanup::translate_final_sync(app_, id_, text_, *target, stop_check());
      }
      if (translated) {
        text_ = std::move(*translated);
      } else {
        if (!cancelled()) {
          offer_speech_recovery(app_, {id_, translated.error().message, "Copy original", original, "translate",
                                       "Translation failed"});
        }
        // Emptied so that deliver() does not paste untranslated words in place of the translation;
        // the original stays available through the recovery offer above.
        text_.clear();
      }
    } else if (r_.on_device) {
      d_.cleanup_reports.record(id_, {.outcome = "offline_local"});
      text_ = engine::of(app_)->cleanup(text_, id_);
    } else {
      text_ = cloud_cleanup::apply_final_style_cleanup_sync(app_, id_, text_, stop_check());
    }
    d_.timing.mark(id_, "cleanup_complete");
    // Equal text can mean that there was nothing to change or that the cleanup fell back to its
    // input; the mark does not tell these apart. A failed translation leaves text_ empty and so
    // does not get this mark.
    if (text_ == original) d_.timing.mark(id_, "cleanup_unchanged_or_fallback");
    host::log_dev("Paste", "Final cleanup stage returned after " + std::to_string(started.elapsed_ms()) + "ms (" +
                               std::to_string(released_at_->elapsed_ms()) + "ms since release).");
    if (r_.on_device || text_.empty()) return;  // the engine put the cues in itself
    // Snippets are looked up in the text after cleanup or translation, so a cue has to survive
    // that step to be expanded.
    std::string expanded = text::spoken_snippets::expand_with_stored_snippets(host::stored_setting, text_);
    if (expanded != text_) {
      host::log_dev("Snippets", "Expanded spoken snippets: " + std::to_string(text::unicode::scalar_count(text_)) +
                                    " -> " + std::to_string(text::unicode::scalar_count(expanded)) + " chars.");
      text_ = std::move(expanded);
    }
  }

  // Leaves its result in paste_ or answer_, never both. On an empty instruction, a lost microphone
  // or an error it sets neither, and deliver() then ends in nothing_delivered(). text_ is left as
  // it was, since the usage figures of an answer and the history entry of a cancelled session are
  // made from it.
  void ask_assistant() {
    const std::string& instruction = text_;
    if (blank(instruction)) {
      step_log("[CommandMode] Empty instruction; skipping command LLM call.");
      return;
    }
    // The instruction may have been cut off in the middle, so it is offered for copying and not
    // run.
    if (d_.session.input_lost_session() == id_) {
      step_log("[CommandMode] Microphone lost mid-instruction; not running Assistant.");
      offer_speech_recovery(app_, {id_, std::string(ASSISTANT_MIC_LOST_MESSAGE), "Copy request", instruction,
                                   "assistant", "Assistant failed"});
      return;
    }
    // Answered with a card alone: no model is called, no target application is looked up and no
    // "working" event is switched on.
    if (assistant::speed_test::is_request(instruction)) {
      step_log("[CommandMode] Speed test request; opening the speed test card.");
      answer_ = CommandAnswer{.cards = {assistant::visual_cards::VisualCard::speed_test()}};
      return;
    }
    step_log("[CommandMode] ElevenLabs Final: " + std::to_string(instruction.size()) + " chars");
    app_.emit("command-mode-working", {{"active", true}, {"message", "Working on it..."}, {"question", instruction}});
    // Read before the request, which can take a while, so the name is that of the application in
    // front when the instruction was sent. deliver() reuses it for the payload.
    target_app_ = text::paste::get_active_app_name(app_.desktop().workspace());
    step_log("[CommandMode] Target app: " + *target_app_);
    // Only a starting value: each of the three branches below overwrites it.
    common::Result<CommandAction> result = common::Error(codes::COMMAND_FAILED, "");
    if (r_.on_device) {
      result = local_action(engine::of(app_)->command(selection_.value_or(""), instruction, *target_app_),
                            *target_app_);
    } else if (d_.follow_up.armed()) {
      // A follow-up sends the earlier turns and no selection, with the fixed word "FollowUp" where
      // the application's name would go. On-device sessions are sorted out before this test, so
      // they do not take this path even while a follow-up is armed.
      const auto turns = d_.follow_up.turns();
      step_log("[CommandMode] FollowUp mode (" + std::to_string(turns.size()) + " prior turns)");
      result = assistant::command_mode::run_supabase_command_sync_with_mode(app_, "", instruction, "FollowUp", true,
                                                                          turns, stop_check());
    } else {
      result = assistant::command_mode::run_supabase_command_sync_with_mode(app_, selection_.value_or(""),
                                                                          instruction, *target_app_, false, {},
                                                                          stop_check());
    }
    // Switched off before the result is looked at, so the failure path below clears the indicator
    // too.
    app_.emit("command-mode-working", {{"active", false}});
    if (!result) {
      host::log_dev_err("CommandMode", "LLM error: " + result.error().message + ". Pasting nothing.");
      if (!cancelled()) {
        offer_speech_recovery(app_, {id_, r_.on_device ? result.error().message : std::string(ASSISTANT_FAILED_MESSAGE),
                                     "Copy request", instruction, "assistant", "Assistant failed"});
      }
      return;
    }
    if (auto* paste = std::get_if<CommandPaste>(&*result)) {
      auto editable = platform::macos::has_editable_text_focus(app_.desktop().accessibility());
      if (!editable) {
        step_log("[CommandMode] Editable-target check unavailable (" + editable.error().message +
                 "); preserving paste behavior.");
      }
      // Only a check that succeeded and said "no" turns the paste into an answer. A check that
      // failed counts as editable, so a missing answer from the accessibility side does not stop
      // the paste.
      if (!editable || *editable) {
        paste_ = std::move(*paste);
      } else {
        step_log("[CommandMode] Paste intent had no editable target; routing Markdown to answer bubble.");
        answer_ = CommandAnswer{.markdown = paste->markdown};
      }
    } else {
      answer_ = std::get<CommandAnswer>(std::move(*result));
    }
  }

  // Types the text (or the payload) and waits, bounded, to hear whether
  // The paste keys went out. The error says why nothing reached the target.
  common::Status paste(const std::function<common::Status(text::paste::PasteHooks)>& inject) {
    // The promise and the flag are shared with the hook because the wait below can give up first.
    // The hook may then still fire after this method has returned, and it needs both to be alive.
    auto outcome = std::make_shared<std::promise<common::Status>>();
    auto told = std::make_shared<std::atomic<bool>>(false);
    text::paste::PasteHooks hooks;
    hooks.clipboard_written = [&timing = d_.timing, id = id_] { timing.mark(id, "clipboard_write"); };
    hooks.keys_posted = [outcome, told](const common::Status& st) {
      // Setting a promise twice throws, so the exchange lets only the first report through.
      if (!told->exchange(true)) outcome->set_value(st);
    };
    auto heard = outcome->get_future();
    d_.timing.mark(id_, "paste_inject_start");
    common::Status written = inject(std::move(hooks));
    d_.timing.mark(id_, "paste_inject_requested");
    // When the injection itself is refused there may be no report from the keys to wait for, so
    // its error goes back at once.
    if (!written) return written;
    if (heard.wait_for(PASTE_OUTCOME_WAIT) != std::future_status::ready) {
      return common::Error(codes::PASTE_TIMEOUT, "the paste keys were not typed in time");
    }
    return heard.get();
  }

  void count_usage(const std::optional<UsageSessionPayload>& usage, UsageAfter after) {
    if (!usage) return;
    account::account_gate::UsageFigures figures{usage->session_id, usage->ts, usage->words, usage->duration_ms,
                                                usage->app_name};
    // An answer given on the device is only announced by the event; other deliveries go through
    // record_usage_after_delivery().
    if (after == UsageAfter::Answer && r_.on_device) {
      app_.emit("usage-session-complete", usage_payload_json(figures));
      return;
    }
    record_usage_after_delivery(app_, figures, r_.on_device, after);
  }

  // The shared end of both paste branches: it drops the session's usage and offers the text for
  // copying, so the words are not lost with the failed paste.
  void paste_failed(const common::Status& failed, const std::string& text, const char* mode) {
    common::log_err("Paste", "Nothing was pasted for session " + std::to_string(id_) + ": " + failed.error().message);
    d_.timing.set_field(id_, "outcome", "paste_failed");
    d_.session.clear_session_usage(id_);
    offer_speech_recovery(app_, {id_, std::string(PASTE_FAILED_MESSAGE), "Copy original", text, mode, "Paste failed"});
  }

  void deliver() {
    auto desktop = app_.desktop_handle();
    // The last test for cancellation; past this point the delivery runs to its end. It comes
    // before paste_, text_ and answer_ are looked at, so a cancelled session drops them even when
    // they are ready.
    if (cancelled()) {
      d_.timing.set_field(id_, "outcome", "cancelled");
      const char* why = exiting() ? "the application is exiting" : "reset_epoch changed";
      step_log(std::string("[CommandMode] Session cancelled (") + why +
               "); dropping pending side effects for session " + std::to_string(id_) + ".");
      d_.session.clear_session_usage(id_);
      // Its words stay within reach: the history keeps them, not pasted.
      if (!blank(text_)) {
        history::recent::record(app_.state<history::HistoryState>(), app_.state<account::GatewayState>(), id_,
                                history_mode(role_), std::string(text::unicode::trim(text_)),
                                d_.style_app.of(id_), false, std::string(exiting() ? EXIT_REASON : SUPERSEDED_REASON));
      }
      nothing_delivered();
      return;
    }
    if (paste_) {
      const auto& payload = paste_->payload;
      const std::string app_name = target_app_.value_or(std::string(text::paste::UNKNOWN_APP));
      // What the target receives as plain text also serves for the usage figures and the event. A
      // failed paste offers the Markdown instead.
      const std::string plain = payload.fallback_plain_text(app_name);
      const bool rich = payload.document && !payload.document->blocks.empty();
      common::log_out("Paste", "Injecting structured payload (plain=" + std::to_string(text::unicode::scalar_count(plain)) +
                                   " chars, rich=" + (rich ? "true" : "false") + ")");
      auto usage = take_session_usage_payload(app_, id_, plain);
      d_.timing.set_field(id_, "delivery", "paste_payload");
      // take_saved() empties saved_ as the snapshot passes to the paste, so give_back_clipboard()
      // later finds nothing and does not restore it a second time.
      auto pasted = paste([&](text::paste::PasteHooks hooks) {
        return text::paste::inject_paste_payload_with_saved_clipboard(desktop, d_.paste_turn, payload, app_name, take_saved(),
                                                                      std::move(hooks));
      });
      if (!pasted) {
        paste_failed(pasted, paste_->markdown, "assistant");
        return;
      }
      d_.timing.set_field(id_, "outcome", "ok");
      app_.emit("command-mode-pasted", {{"app", app_name}, {"text", plain}});
      sound_cues::play_sfx(app_, "success");
      count_usage(usage, UsageAfter::Paste);
      return;
    }
    // For the Command role text_ holds the spoken instruction, which must not be typed into the
    // target; hence the test of the role and not only of the text.
    if (role_ != HotkeyKind::Command && !text_.empty()) {
      common::log_out("Paste", "Injecting: " + std::to_string(text::unicode::scalar_count(text_)) + " chars");
      auto usage = take_session_usage_payload(app_, id_, text_);
      d_.timing.set_field(id_, "delivery", "paste_text");
      auto pasted = paste([&](text::paste::PasteHooks hooks) {
        return text::paste::inject_text_with_saved_clipboard(desktop, d_.paste_turn, text_, take_saved(), std::move(hooks));
      });
      // Must stand before the general failure test below, which would report this case as a failed
      // paste. It counts as a delivery: usage is counted and the success sound plays, but the
      // history entry is marked as not pasted.
      if (!pasted && pasted.error().code == text::paste::NO_PASTE_KEYS) {
        // Nothing here types keys: the text waits on the clipboard, and the
        // pill says how to paste it.
        history::recent::record(app_.state<history::HistoryState>(), app_.state<account::GatewayState>(), id_,
                                history_mode(role_), text_, d_.style_app.of(id_), false,
                                std::string(COPIED_REASON));
        d_.timing.set_field(id_, "outcome", "copied");
        app_.emit("dictation-copied", {{"session_id", id_}, {"keys", "Ctrl+V"}});
        sound_cues::play_sfx(app_, "success");
        count_usage(usage, UsageAfter::Paste);
        return;
      }
      if (!pasted) {
        paste_failed(pasted, text_, history_mode(role_));
        return;
      }
      history::recent::record(app_.state<history::HistoryState>(), app_.state<account::GatewayState>(), id_,
                              history_mode(role_), text_, d_.style_app.of(id_), true, std::nullopt);
      d_.timing.set_field(id_, "outcome", "ok");
      app_.emit("dictation-pasted", {{"session_id", id_}});
      sound_cues::play_sfx(app_, "success");
      count_usage(usage, UsageAfter::Paste);
      return;
    }
    if (answer_) {
      auto usage = take_session_usage_payload(app_, id_, text_);
      const char* mode = d_.follow_up.armed() ? "follow_up" : "initial";
      step_log(std::string("[CommandMode] Emitting command-mode-answer event (mode=") + mode + ", " +
               std::to_string(answer_->citations.size()) + " citations)");
      d_.timing.set_field(id_, "delivery", "answer");
      d_.timing.mark(id_, "answer_emitted");
      d_.timing.set_field(id_, "outcome", "ok");
      nlohmann::json payload = {
          {"allow_follow_up", !r_.on_device},
          {"cards", assistant::visual_cards::write_card_list(answer_->cards)},
          {"citations", assistant::command_mode::write_citations(answer_->citations)},
          {"mode", mode},
          {"source_url", answer_->source_url ? nlohmann::json(*answer_->source_url) : nlohmann::json(nullptr)},
          {"text", answer_->markdown}};
      // The plain json type sorts its keys; writing it out and parsing it again gives an
      // ordered_json with the keys in that sorted order.
      app_.emit("command-mode-answer", nlohmann::ordered_json::parse(payload.dump()));
      sound_cues::play_sfx(app_, "success");
      count_usage(usage, UsageAfter::Answer);
      return;
    }
    nothing_delivered();
  }

  // Dropping the usage here keeps a session that delivered nothing from being counted.
  void nothing_delivered() {
    d_.timing.set_field(id_, "delivery", "none");
    d_.session.clear_session_usage(id_);
  }

  // The pasteboard as the press found it, handed to a paste: the paste writes
  // it back after the keys (or at once when its write is refused).
  std::optional<text::rich_clipboard::ClipboardSnapshot> take_saved() { return std::exchange(saved_, std::nullopt); }

  // What the press copied the selection over is the user's: whatever was
  // delivered (an answer shown, nothing, a failure), a snapshot no paste took
  // goes back. At the exit at once, since the clock's delayed work ends with
  // the application.
  void give_back_clipboard() {
    // Empty when a paste already took the snapshot or the press never made one; nothing is
    // restored then.
    auto saved = take_saved();
    if (!saved) return;
    if (exiting()) {
      text::rich_clipboard::restore_snapshot(app_.desktop().pasteboard(), *saved);
    } else {
      text::paste::restore_after_delay(app_.desktop_handle(), d_.paste_turn, std::move(*saved));
    }
    step_log("[CommandMode] Restored saved clipboard");
  }

  // Runs for every outcome, so "paste-complete" tells listeners that the session is over, not that
  // something was pasted. The timing record is finished last: once it closes, further marks and
  // fields for this session are ignored. end_delivery() pairs with the begin_delivery() in run().
  void close() {
    give_back_clipboard();
    app_.emit("command-mode-working", {{"active", false}});
    d_.timing.mark(id_, "paste_complete");
    app_.emit("paste-complete", {{"session_id", id_}});
    d_.session.end_delivery(id_);
    dictation_timing::finish(app_, id_);
  }

  host::App& app_;
  DictationState& d_;
  const ReleasedSession r_;
  const uint64_t id_;
  const std::atomic<bool>& stop_;
  std::optional<platform::Stopwatch> released_at_;  // set as the step starts

  std::string text_;
  // A placeholder until assemble() has run; nothing may branch on it before that.
  HotkeyKind role_ = HotkeyKind::Dictation;
  std::optional<std::string> selection_;
  std::optional<text::rich_clipboard::ClipboardSnapshot> saved_;
  // Set only once the Assistant is about to be asked, which is also the only way paste_ can be
  // filled.
  std::optional<std::string> target_app_;
  std::optional<CommandPaste> paste_;
  std::optional<CommandAnswer> answer_;
};

}  // namespace

// Blocks its thread through the waits and service calls and returns after the session is closed,
// so the stop flag has to live at least that long.
void finish_released_dictation(host::App& app, const ReleasedSession& released, const std::atomic<bool>& stop) {
  Finish(app, released, stop).run();
}

}  // namespace dictation
