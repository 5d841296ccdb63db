/*
 * Connects the hotkey, the audio capture, the two recognizers and the delivery of a dictation,
 * mostly as hooks that `install` gives the session. A press is first judged and may copy the
 * selection; once the session has started, the windows are told and a capture thread is launched.
 * That thread starts either the on-device engine or the realtime service, and both report text and
 * completion back to the session. Audio flows through an AudioQueue whose sending end the session
 * holds, so the release closes it and lets the recognizer finish. Capture, pump and delivery run
 * as finishing steps, which the application's exit stops and joins; they reach the state by
 * reference or pointer, so it has to outlive them.
 */
#include "dictation/road.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "account/realtime_token.h"
#include "assistant/command_mode.h"
#include "common/log.h"
#include "dictation/capture_wiring.h"
#include "dictation/dictation_state.h"
#include "dictation/finish.h"
#include "dictation/on_device.h"
#include "dictation/sound_cues.h"
#include "dictation/speech_recovery.h"
#include "engine/engine.h"
#include "host/app.h"
#include "host/settings.h"
#include "host/window.h"
#include "overlay/placement.h"
#include "text/dictation_style.h"
#include "text/rich_clipboard.h"
#include "text/unicode.h"

namespace dictation::road {
namespace {

void print(const std::string& message) { common::write_out_line("[" + common::timestamp() + "] " + message); }

const char* kind_name(HotkeyKind kind) {
  switch (kind) {
    case HotkeyKind::Command: return "Command";
    case HotkeyKind::Translate: return "Translate";
    case HotkeyKind::Dictation: break;
  }
  return "Dictation";
}

// The sending end the session holds: dropping it (the release) closes the
// queue, and the recognizer then sends its final commit.
class QueueSender : public AudioQueueSender {
 public:
  explicit QueueSender(std::shared_ptr<AudioQueue> queue) : queue_(std::move(queue)) {}
  // Closed explicitly, because the reading side holds the queue as well and would otherwise go on
  // waiting for chunks.
  ~QueueSender() override { queue_->close(); }
  bool send(std::vector<int16_t> chunk) override { return queue_->push(std::move(chunk)); }

 private:
  std::shared_ptr<AudioQueue> queue_;
};

// The on-device engine reads its audio from our queue: a pump moves the
// chunks over until the queue closes, then lets go of the engine's sender.
std::shared_ptr<AudioQueue> start_on_device(host::App& app, uint64_t session_id, uint32_t rate, uint16_t channels) {
  // The callbacks below keep a reference to this state and are called after this function has
  // returned.
  DictationState& d = state(app);
  d.timing.set_field(session_id, "asr_route", "on_device");
  engine::SessionLink link;
  link.epoch = [&d] { return d.session.reset_epoch(); };
  link.commit_text = [&d](uint64_t id, const std::string& text) { d.session.commit_direct_transcript(id, text); };
  link.raise_completed = [&d](uint64_t id) { d.session.raise_completed(id); };
  // Read once, at the start of the recognizer: a mode that changes later does not alter this
  // session's link.
  link.plain = !d.session.command_mode_active() && !d.session.translate_mode_active();
  auto sender = on_device::start_session(app, rate, channels, session_id, std::move(link));
  auto queue = std::make_shared<AudioQueue>();
  // The exit interrupts the queue (the pump's wait) through the stop flag's owner: the release closes it.
  const bool pumping = d.finishing.run([queue, sender](const std::atomic<bool>&) mutable {
    while (auto chunk = queue->pop()) sender->send(std::move(*chunk));
    // Reached once pop has nothing more to give. The lambda is mutable so that it can drop its
    // sender here, which is how the engine learns that the audio has ended.
    sender.reset();
  });
  // Without a pump nobody would read the queue, so the capture gets a closed one rather than one
  // that fills up.
  if (!pumping) queue->close();
  return queue;
}

std::shared_ptr<AudioQueue> start_cloud(host::App& app, uint64_t session_id, uint32_t rate, uint16_t channels) {
  DictationState& d = state(app);
  d.timing.set_field(session_id, "asr_route", "realtime");
  // The shared hooks come first; those that depend on this session or its state are then set over
  // them.
  elevenlabs::SessionHooks hooks = realtime_hooks(app);
  // Called later, on one of the session's own threads, so the id is captured by value. Minting
  // reports its marks and fields into this session's timing record.
  hooks.get_token = [&app, session_id] {
    account::realtime_token::TokenTiming timing;
    timing.mark = [&app, session_id](std::string_view mark) { state(app).timing.mark_dynamic(session_id, mark); };
    timing.field = [&app, session_id](std::string_view name, std::string_view value) {
      state(app).timing.set_field(session_id, name, value);
    };
    return account::realtime_token::mint_elevenlabs_token(account::realtime_token::context_for(app), timing);
  };
  // Takes no id: it tells whether any dictation is capturing, not whether this one is.
  hooks.is_recording_active = [&d] { return d.session.is_recording_active(); };
  hooks.stream_ready = [&app](uint64_t id) { mark_session_stream_ready(app, id); };
  hooks.commit_segment = [&d](uint64_t id, const std::string& text) { d.session.commit_direct_transcript(id, text); };
  hooks.raise_completed = [&d](uint64_t id) { d.session.raise_completed(id); };
  hooks.abandoned = [&d](uint64_t id) { return d.session.abandoned(id); };
  elevenlabs::SessionStart start;
  start.session_id = session_id;
  start.input_rate = rate;
  start.channels = channels;
  // The user's names are key terms only while My Details belong to the signed-in account.
  auto gateway = app.state<account::GatewayState>();
  // Kept in a local string because the settings loader gets only a view of it. Without a gateway
  // or a signed-in user it is empty, and the names are left out of the key terms.
  const std::optional<std::string> user = gateway ? gateway->user_id() : std::nullopt;
  start.settings = elevenlabs::load_session_settings(
      host::stored_setting, user ? std::optional<std::string_view>(*user) : std::nullopt);
  start.endpoint = realtime_endpoint();
  // Registered with `d.realtime`, so that the exit can cut the connection instead of waiting for
  // the final words.
  return elevenlabs::start_realtime_session(std::move(start), std::move(hooks), &d.realtime);
}

}  // namespace

std::optional<std::string> translation_language_name(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> NAMES{{
      {"en", "English"}, {"es", "Spanish"}, {"fr", "French"}, {"de", "German"},
      {"it", "Italian"}, {"pt", "Portuguese"}, {"nl", "Dutch"}, {"pl", "Polish"},
      {"ru", "Russian"}, {"ja", "Japanese"}, {"ko", "Korean"}, {"zh", "Chinese"},
      {"ar", "Arabic"}, {"hi", "Hindi"}, {"tr", "Turkish"}, {"vi", "Vietnamese"},
  }};
  for (const auto& [c, name] : NAMES) {
    // Codes must match exactly: "pt" gives "Portuguese", while "PT" or "pt-BR" gives nothing.
    if (c == code) return std::string(name);
  }
  return std::nullopt;
}

// Decides whether a press may start a session and what it carries. The checks of language and
// engine come before the selection is copied, so a refusal there has nothing to put back. A
// refusal further down, after the copy, must restore the pasteboard itself.
PressPlan prepare_press(host::App& app, HotkeyKind kind) {
  DictationState& d = state(app);
  PressPlan plan;
  plan.on_device = engine::of(app)->requested();
  if (plan.on_device) {
    // Checked for the on-device route only; a cloud press goes on without a stored language, and
    // session_started then sends a null `translate_to`.
    if (kind == HotkeyKind::Translate && !text::dictation_style::load_translation_language(host::stored_setting)) {
      engine::show_notice(app, NO_TRANSLATION_LANGUAGE_MESSAGE);
      return {.go = false};
    }
    if (!engine::of(app)->ready()) {
      engine::show_notice(app, NOT_READY_MESSAGE);
      return {.go = false};
    }
  }
  print(std::string("Hotkey pressed! kind=") + kind_name(kind));

  bool copy = false;
  switch (kind) {
    // An armed follow-up in the cloud continues without a new selection, so nothing is copied. On
    // the device a Command press copies every time, since each one there starts afresh.
    case HotkeyKind::Command: copy = plan.on_device || !d.follow_up.armed(); break;
    case HotkeyKind::Dictation: copy = host::stored_bool("dictationPromotesWithSelection", false); break;
    case HotkeyKind::Translate: break;
  }
  std::optional<assistant::command_mode::CaptureResult> captured;
  if (copy) captured = assistant::command_mode::capture_selection(app.desktop());
  // With the promotion setting on, a Dictation press that captured a selection becomes a command;
  // with it off nothing was copied, so it stays a plain dictation.
  plan.command = kind == HotkeyKind::Command || (kind == HotkeyKind::Dictation && captured.has_value());
  if (captured) {
    // The text is copied but the snapshot moved: `captured->text` is read again below, whereas the
    // snapshot must from here on be taken from the plan.
    plan.capture = PressCapture{.selected_text = captured->text, .snapshot = std::move(captured->snapshot)};
  }

  if (plan.on_device && plan.command) {
    // On the device every Assistant session starts a new conversation, on a selection.
    d.follow_up.clear();
    if (!captured || text::unicode::trim(captured->text).empty()) {
      // Called directly because the plan returned below is a new one without the capture, so the
      // caller could not restore the snapshot from it.
      press_refused(app, plan);
      engine::show_notice(app, SELECT_TEXT_FIRST_MESSAGE);
      return {.go = false};
    }
  }
  if (plan.command) {
    // The log gets the size of the selection, not its words.
    const std::string selection = captured ? std::to_string(captured->text.size()) + " chars" : "<none>";
    assistant::command_mode::log_step(app, std::string("[CommandMode] Hotkey pressed (role=") + kind_name(kind) +
                                               ", selection=" + selection + ")");
  }
  return plan;
}

void press_refused(host::App& app, const PressPlan& plan) {
  // Does nothing for a press that copied nothing, so it can be called for any refused plan.
  if (plan.capture && plan.capture->snapshot) {
    text::rich_clipboard::restore_snapshot(app.desktop().pasteboard(), *plan.capture->snapshot);
  }
}

// Runs once the session exists. The window is shown and the events go out before the capture
// thread is launched, so the windows know the session id before any of its audio is handled.
void session_started(host::App& app, const StartedSession& started) {
  DictationState& d = state(app);
  const uint64_t id = started.session_id;
  const bool command = started.kind == HotkeyKind::Command;
  d.meter->clear_state();
  common::log_out("Hotkey", "Recording armed for session " + std::to_string(id));
  // On the music worker: the press never waits for a player.
  d.music.pause_for_press(app.desktop_handle(), music_player::MusicSettings::stored());
  if (command) assistant::command_mode::log_step(app, "[CommandMode] Recording instruction...");

  // A missing window is no reason to stop: the recording goes on without being shown.
  if (auto window = host::get_window("visualizer")) {
    d.timing.mark(id, "visual_show_requested");
    print("Found visualizer window, showing it.");
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_always_on_top(true);
    overlay::update_pill_position(app);
    d.timing.mark(id, "visual_show_issued");
  }

  nlohmann::json translate_to = nullptr;
  if (started.kind == HotkeyKind::Translate) {
    if (auto code = text::dictation_style::load_translation_language(host::stored_setting)) {
      // Stays null for the other kinds, without a stored language, and for a code missing from the
      // table; a stored "de" goes out as "German".
      if (auto name = translation_language_name(*code)) translate_to = *name;
    }
  }
  // Built at run time: the keys go out in byte order.
  const nlohmann::json start = {{"command", command},
                                {"follow_up", command && d.follow_up.armed()},
                                {"session_id", id},
                                {"translate_to", translate_to}};
  // The detour through text is needed because the emitted type keeps insertion order: parsing the
  // dump carries over the sorted order of the plain json object.
  app.emit("start-recording", nlohmann::ordered_json::parse(start.dump()));
  app.emit("stream-reset", {{"session_id", id}});
  sound_cues::play_sfx(app, "start");

  d.timing.mark(id, "capture_thread_spawned");
  if (!start_capture_thread(app, id, started.on_device)) {
    // Nothing will capture: the session must not stay marked as recording.
    d.timing.set_field(id, "outcome", "error");
    d.timing.set_field(id, "error_kind", "capture_thread_failed");
    // Raised before the release so that a wait for this session's transcript can end at once
    // rather than run to its timeout. The release then names the id, so a newer session is left
    // alone.
    d.session.raise_completed(id);
    release_recording(app, true, id);
  }
}

// Runs the capture as a finishing step. False means that no thread could be started or the
// application is exiting, and the caller then has to end the session.
bool start_capture_thread(host::App& app, uint64_t session_id, bool on_device) {
  DictationState& d = state(app);
  // Built on the calling thread and copied into the step; the link is built on the capture thread
  // itself.
  capture::CaptureEnv env = capture_env(app);
  host::App* target = &app;
  return d.finishing.run([target, env, session_id, on_device](const std::atomic<bool>& stop) {
    host::App& a = *target;
    DictationState& st = state(a);
    capture::CaptureLink link = capture_link(a);
    // The application's exit ends the capture too.
    link.is_recording_active = [&st, &stop] { return !stop.load() && st.session.is_recording_active(); };
    link.current_session = [&st] { return st.session.current_session(); };
    link.publish_queue = [&st](uint64_t id, std::shared_ptr<AudioQueue> queue) {
      // Wrapped in a QueueSender at this point, so that the session closes the queue simply by
      // letting go of what it was given.
      return st.session.publish_transcription(id, std::make_shared<QueueSender>(std::move(queue)));
    };
    link.start_recognizer = [target, on_device](uint64_t id, uint32_t rate, uint16_t channels) {
      // The route was fixed at the press and is carried along, so a setting changed meanwhile does
      // not switch recognizers. Rate and channels come from the capture.
      return on_device ? start_on_device(*target, id, rate, channels) : start_cloud(*target, id, rate, channels);
    };
    link.raise_completed = [&st](uint64_t id) { st.session.raise_completed(id); };
    // On a finishing thread: the exit waits for it, and refuses it once it waits.
    link.input_lost = [target, &st](uint64_t id) {
      st.finishing.run([target, id](const std::atomic<bool>&) { release_after_input_loss(*target, id); });
    };
    capture::start_audio_capture(env, link, session_id);
  });
}

// The `released` hook: delivery moves to a thread of its own, so the release does not wait for the
// transcript. `released` is copied into the step, as the caller's reference may be gone by the
// time it runs.
void session_released(host::App& app, const ReleasedSession& released) {
  DictationState& d = state(app);
  host::App* target = &app;
  if (d.finishing.run([target, released](const std::atomic<bool>& stop) {
        finish_released_dictation(*target, released, stop);
      })) {
    return;
  }
  // Nothing will deliver it (the application is exiting): what the press
  // copied the selection over goes back now.
  std::optional<PressCapture> capture = released.capture;
  // A role the session still holds takes precedence over the capture in `released`, even if the
  // role has none.
  if (auto role = d.session.take_role(released.session_id)) capture = role->capture;
  if (capture && capture->snapshot) {
    text::rich_clipboard::restore_snapshot(app.desktop().pasteboard(), *capture->snapshot);
  }
  d.timing.set_field(released.session_id, "outcome", "cancelled");
  d.session.clear_session_usage(released.session_id);
  // Comes last, after the outcome is set, since it closes the record.
  dictation_timing::finish(app, released.session_id);
}

// Until this has run, a release finds no hook from here and falls back to the default finishing
// step, which waits for the transcript but delivers nothing.
void install(host::App& app) {
  SessionHooks hooks;
  hooks.prepare = prepare_press;
  hooks.refused = press_refused;
  hooks.started = session_started;
  hooks.released = session_released;
  state(app).session.set_hooks(std::move(hooks));
}

void cancel_offline_recording(host::App& app) {
  DictationState& d = state(app);
  auto cancelled = d.session.cancel_on_device();
  // Nothing was cancelled, so the music is left alone and no event goes out.
  if (!cancelled) return;
  d.music.resume_after_dictation(app.desktop_handle());
  app.emit("stream-reset", {{"session_id", *cancelled}});
  // Sent from here because a cancelled recording gets no finishing step in this function that
  // could report the end to the windows.
  app.emit("paste-complete", {{"session_id", *cancelled}});
}

}  // namespace dictation::road
