/*
 * Runs one recording at a time, from the checks before it to the moment its slot is free again. A
 * start creates the meeting, starts the capture and, outside cloud mode, a live transcript, waits
 * for the capture's first report, and only then fills the slot in RecorderState and hands the
 * shared parts to watch_recording and finish_recording. A stop merely marks the slot as stopping
 * and wakes the capture; the slot stays taken, and refuses new starts, until release empties it.
 * The stop, paused and leaving flags are shared atomics, so their other holders see a change
 * without going through the slot.
 */
#include "recorder/recording.h"
#include "recorder/recorder_window.h"

#include <array>
#include <ctime>
#include <system_error>

#include "account/gateway_port.h"
#include "engine/engine.h"
#include "host/app.h"
#include "host/runtime.h"
#include "import/import.h"
#include "common/log.h"
#include "meetings/recording_file.h"
#include "recorder/codes.h"
#include "recorder/finishing.h"
#include "recorder/live_transcript.h"
#include "recorder/screen_hints.h"
#include "recorder/texts.h"

namespace recorder {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<RecorderState> state_of(host::App& app) { return app.state<RecorderState>(); }

common::Error fail(const char* code, std::string_view text) { return common::Error(code, std::string(text)); }

// A start that failed after its meeting exists: the capture stops and ends,
// the folder goes, and the windows hear that the meeting went.
void clean_up(meetings::MeetingStore& store, meetings::MeetingStore::Created& made, Capture* capture,
              const std::shared_ptr<std::atomic<bool>>& stop) {
  // The flag is set before the wake so that the woken capture finds it, and the join comes before
  // the removal so that the capture no longer writes into the folder.
  stop->store(true);
  if (capture != nullptr) {
    capture->wake();
    capture->join();
  }
  // With an error code, remove_all reports a failed removal through it, and the mark is released
  // and the change announced all the same.
  std::error_code ec;
  fs::remove_all(made.dir, ec);
  made.mark.release();
  store.announce(made.id);
}

}  // namespace

nlohmann::ordered_json to_json(const Started& started) {
  nlohmann::ordered_json out;
  out["meetingId"] = started.meeting_id;
  // Without a notice the key is still written, as null.
  out["notice"] = started.notice ? nlohmann::ordered_json(*started.notice) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string title_at(bool microphone, const std::tm& local) {
  static constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Midnight and noon both read 12: hour 0 gives 12 AM, 12 gives 12 PM and 13 gives 1 PM.
  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  const int minute = local.tm_min % 60;
  const std::string minutes = (minute < 10 ? "0" : "") + std::to_string(minute);
  // With the microphone on, month index 2, day 5 and 15:07 give "Meeting, Mar 5 at 3:07 PM".
  return std::string(microphone ? "Meeting" : "Computer audio") + ", " + MONTHS[local.tm_mon % 12] + " " +
         std::to_string(local.tm_mday) + " at " + std::to_string(hour12) + ":" + minutes +
         (local.tm_hour < 12 ? " AM" : " PM");
}

// Nothing is created until the checks and store->create have passed, so the early returns have
// nothing to undo. From then on, each failure gives up the live transcript first and then calls
// clean_up.
common::Result<Started> start(host::App& app, const StartRequest& request) {
  auto recorder = state_of(app);
  auto store = app.state<meetings::MeetingStore>();
  if (!recorder || !store) return fail(codes::START_FAILED, texts::COULD_NOT_START);
  const bool microphone = request.microphone;
  auto owner = account::gateway_user(app);
  if (!owner || owner->empty()) return fail(codes::SIGNED_OUT, meetings::SIGN_IN_TO_USE_MEETINGS);
  auto mode = meetings::parse_mode(request.mode);
  if (!mode) return fail(codes::INVALID_MODE, mode.error().message);
  // Local and hybrid modes need the engine on this computer, so they are refused here, before a
  // meeting exists.
  if (*mode != meetings::Mode::Cloud && !engine::of(app)->ready()) {
    return fail(codes::ON_DEVICE_OFF, import::ON_DEVICE_OFF_TEXT);
  }
  if (import::is_any_importing(app)) return fail(codes::IMPORTING, texts::WAIT_FOR_IMPORT);
  // A finishing recording keeps the slot until its transcript is final: the start says so.
  const auto taken = recorder->with_slot([](auto& slot) -> std::optional<bool> {
    // The answer has three values: empty for a free slot, true for a recording that is finishing
    // and false for one still running.
    if (!slot) return std::nullopt;
    return slot->stopping;
  });
  if (taken) {
    if (*taken) return fail(codes::FINISHING, texts::STILL_FINISHING);
    return fail(codes::ALREADY_RECORDING, texts::ALREADY_RECORDING);
  }
  const CaptureStarter& capture_starter = recorder->capture_starter();
  if (!capture_starter) return fail(codes::NOT_AVAILABLE, "meeting_record_start is not available yet.");

  const platform::Clock& clock = app.desktop().clock();
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
  std::tm local{};
  // localtime_r fills the caller's own struct, so another thread's time conversion cannot change
  // it.
  localtime_r(&now, &local);
  auto made = store->create(*owner, title_at(microphone, local), meetings::now_ms(clock), "recording", *mode);
  if (!made) return fail(codes::STORE_FAILED, made.error().message);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto leaving = std::make_shared<std::atomic<bool>>(false);
  auto paused = std::make_shared<std::atomic<bool>>(false);
  auto levels = std::make_shared<Levels>();
  auto sightings = std::make_shared<Sightings>();
  // A request with neither source still records the computer's audio, so the capture has at least
  // one source.
  const bool system = request.system_audio || !microphone;
  // A local or hybrid recording transcribes itself on this computer as it goes.
  std::shared_ptr<LiveTranscript> live;
  if (*mode != meetings::Mode::Cloud) {
    // System audio is entered as false because the capture has not reported yet; set_system_audio
    // supplies the real answer below.
    live = LiveTranscript::start(app, {.meeting = {.owner = *owner,
                                                    .meeting_id = made->id,
                                                    .evidence = {levels, sightings},
                                                    .system_audio = false},
                                       .recording = made->dir / meetings::RECORDING_WAV});
  }
  // Does nothing in cloud mode, where live is null. It runs before clean_up, which deletes the
  // folder holding the recording the transcript was given.
  auto give_up_live = [&] {
    if (live) live->abandon();
  };
  // The transcript exists before the capture starts, so the first block written already has
  // somewhere to go. The callback holds its own reference to it; in cloud mode there is no
  // callback.
  std::shared_ptr<Capture> capture =
      capture_starter(app, CaptureRequest{.meeting_id = made->id,
                                          .wav = made->dir / meetings::RECORDING_WAV,
                                          .microphone = microphone,
                                          .system = system,
                                          .stop = stop,
                                          .paused = paused,
                                          .levels = levels,
                                          .written = live ? std::function<void(std::span<const int16_t>)>(
                                                                [live](std::span<const int16_t> block) { live->push(block); })
                                                          : nullptr});
  // No capture means nothing to wake or join, hence the null passed to clean_up.
  if (!capture) {
    give_up_live();
    clean_up(*store, *made, nullptr, stop);
    return fail(codes::CAPTURE_SILENT, texts::MICROPHONE_DID_NOT_START);
  }
  auto report = capture->started(platform::TimeLimit(&clock, START_REPORT_LIMIT));
  // Two layers are tested: an empty report means none came within the limit, and a report holding
  // an error means the capture itself failed. Otherwise the inner value says whether system audio
  // started.
  if (!report || !*report) {
    const std::string text = report ? report->error().message : std::string(texts::MICROPHONE_DID_NOT_START);
    give_up_live();
    clean_up(*store, *made, capture.get(), stop);
    return fail(report ? codes::CAPTURE_FAILED : codes::CAPTURE_SILENT, text);
  }
  const bool system_ok = **report;
  if (live) live->set_system_audio(system_ok);
  Started started{made->id, std::nullopt};
  // The notice is for a recording that asked for both sources and got only the microphone; one
  // that never asked for system audio gets none.
  if (microphone && system && !system_ok) started.notice = std::string(texts::MICROPHONE_ONLY);

  auto marked = store->update(*owner, made->id, [&](meetings::Meeting& m) {
    m.status = "recording";
    // The microphone is s1 and the computer's audio s2. Names are given only when both are
    // recorded; a single source keeps its id without a name.
    if (microphone && system_ok) {
      m.speakers = {{"s1", "You"}, {"s2", "Others"}};
    } else if (microphone) {
      m.speakers = {{"s1", std::nullopt}};
    } else {
      m.speakers = {{"s2", std::nullopt}};
    }
  });
  if (!marked) {
    const std::string text = marked.error().message;
    give_up_live();
    clean_up(*store, *made, capture.get(), stop);
    return fail(codes::STORE_FAILED, text);
  }

  // The start's turn keeps every other start out, so the slot is still empty.
  recorder->with_slot([&](std::optional<Active>& slot) {
    // The mark moves into the slot and is held until the slot is released. No failure path may
    // follow this point, since clean_up releases made's own mark.
    slot.emplace(Active{.meeting_id = made->id,
                  .stop = stop,
                  .paused = paused,
                  .levels = levels,
                  .sightings = sightings,
                  .system_audio_started = system_ok,
                  .stopping = false,
                  .capture = capture,
                  .live = live,
                  .leaving = leaving,
                  .mark = std::move(made->mark)});
  });
  // Opened only once the slot is filled, so a page that asks for the active recording finds it.
  window::open(app);
  watch_recording(app, {.meeting_id = started.meeting_id, .sightings = sightings, .levels = levels,
                        .microphone = microphone});
  // The live phase ends with the capture: a local or hybrid transcript works off the pieces
  // the engine fell behind on (an exit gives the rest up).
  std::function<void()> settle_live;
  if (live) {
    // The closure keeps the transcript alive until it has run. In cloud mode settle_live stays an
    // empty function.
    settle_live = [live] {
      live->close();
      live->finish();
    };
  }
  finish_recording(app, {.owner = *owner,
                         .meeting_id = made->id,
                         .cloud = *mode == meetings::Mode::Cloud,
                         .system_audio = system_ok,
                         .capture = capture,
                         .levels = levels,
                         .sightings = sightings,
                         .settle_live = std::move(settle_live),
                         .held = live,
                         .leaving = leaving});
  return started;
}

void stop(host::App& app) {
  auto recorder = state_of(app);
  if (!recorder) return;
  recorder->with_slot([](std::optional<Active>& slot) {
    if (!slot) return;
    // The flag goes up before the wake, or the capture could wake, see no stop and carry on. A
    // second stop repeats the same settings and changes nothing more.
    slot->stop->store(true);
    slot->stopping = true;
    if (slot->capture) slot->capture->wake();
  });
  // Runs even when the slot is empty, so a window left open is closed too.
  window::close(app);
  stop_watching(app);
}

void abandon_finishing(host::App& app) {
  auto recorder = state_of(app);
  if (!recorder) return;
  std::shared_ptr<LiveTranscript> live;
  recorder->with_slot([&](std::optional<Active>& slot) {
    if (!slot) return;
    // The transcript is copied out and abandoned after with_slot returns, so the slot is not held
    // during that call. The slot itself stays taken.
    live = slot->live;
    if (slot->leaving) slot->leaving->store(true);
  });
  if (live) live->abandon();
}

void pause(host::App& app, bool paused) {
  auto recorder = state_of(app);
  if (!recorder) return;
  recorder->with_slot([&](std::optional<Active>& slot) {
    // Once a stop is under way, a pause changes no flag and sends no event.
    if (!slot || slot->stopping) return;
    slot->paused->store(paused);
    // Sent while the slot is still held, so two calls at once send their events in the order in
    // which they set the flag.
    app.emit(PAUSED_EVENT, paused);
  });
}

nlohmann::ordered_json active(host::App& app) {
  auto recorder = state_of(app);
  if (!recorder) return nullptr;
  return recorder->with_slot([](std::optional<Active>& slot) -> nlohmann::ordered_json {
    // A finishing recording counts as none here, although its slot still blocks a new start.
    if (!slot || slot->stopping) return nullptr;
    nlohmann::ordered_json out;
    out["meetingId"] = slot->meeting_id;
    out["paused"] = slot->paused->load();
    out["systemAudio"] = slot->system_audio_started;
    return out;
  });
}

bool is_recording(host::App& app) {
  auto recorder = state_of(app);
  return recorder && recorder->with_slot([](auto& slot) { return slot && !slot->stopping; });
}

// Unlike is_recording, this stays true while a stopped recording is finishing, until release.
bool is_active(host::App& app) {
  auto recorder = state_of(app);
  return recorder && recorder->with_slot([](auto& slot) { return slot.has_value(); });
}

// True for the meeting in the slot, both while it records and while it finishes.
bool is_busy(host::App& app, std::string_view meeting_id) {
  auto recorder = state_of(app);
  return recorder && recorder->with_slot([&](auto& slot) { return slot && slot->meeting_id == meeting_id; });
}

void release(host::App& app) {
  auto recorder = state_of(app);
  if (!recorder) return;
  std::optional<Active> ended;  // dropped after the lock: its mark, its capture
  recorder->with_slot([&](std::optional<Active>& slot) {
    if (!slot) return;
    // Moving the value out leaves the optional engaged, so the reset is what frees the slot for
    // the next start.
    ended.emplace(std::move(*slot));
    slot.reset();
  });
  stop_watching(app);
}

}  // namespace recorder
