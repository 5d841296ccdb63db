/*
 * Takes a recording from the end of its capture to a finished meeting, as one background job that
 * owns the moved-in Finishing. The job copies the levels and sightings once the capture is joined,
 * so the long cloud pass works on its own data and holds no lock. Meeting edits go through change,
 * which logs a failure and lets the job go on, and window events go through announce, which
 * swallows one. The cloud pass hands back a result or an error, and settle_cloud turns either into
 * a "ready" meeting.
 */
#include "recorder/finishing.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_gate.h"
#include "common/log.h"
#include "dictation/elevenlabs.h"
#include "host/app.h"
#include "host/runtime.h"
#include "host/settings.h"
#include "import/cloud_transcription.h"
#include "import/flac_upload.h"
#include "meeting_library/audio_retention.h"
#include "meeting_notes/summary_job.h"
#include "meetings/recording_file.h"
#include "meetings/store.h"
#include "recorder/recorder_window.h"
#include "recorder/recording.h"
#include "recorder/speakers.h"

namespace recorder {

namespace fs = std::filesystem;

namespace {

// Swallowing the exception matters for the caller: one escaping from the "finished" event would
// skip the notes and the audio retention that come after it.
void announce(host::App& app, const char* event, const nlohmann::ordered_json& payload) {
  try {
    app.emit(event, payload);
  } catch (const std::exception&) {
    // A window that cannot be told misses this step.
  }
}

void progress(host::App& app, const std::string& meeting_id, const std::string& phase, uint64_t done_s,
              uint64_t whole_s) {
  nlohmann::ordered_json payload;
  payload["meetingId"] = meeting_id;
  payload["phase"] = phase;
  payload["doneSeconds"] = done_s;
  payload["durationSeconds"] = whole_s;
  payload["paused"] = false;
  announce(app, PROGRESS_EVENT, payload);
}

// Returns nothing, so callers carry on whether or not the edit was stored. The edit gets the
// meeting as the store hands it over, so checks on its present content belong inside the edit.
void change(meetings::MeetingStore& store, const Finishing& f, const std::function<void(meetings::Meeting&)>& edit) {
  if (auto done = store.update(f.owner, f.meeting_id, edit); !done) {
    common::write_err_line("[Meetings] Couldn't update the meeting: " + done.error().message);
  }
}

// The lock lasts until the copy is made and no longer. Callers pass the mutex that guards that
// very list.
template <typename T>
std::vector<T> copy_of(std::mutex& mu, const std::vector<T>& list) {
  std::lock_guard lock(mu);
  return list;
}

// The recording, whole, through the cloud: the folder's own "upload.flac" is
// made, sent and removed again by its full path before this returns.
common::Result<import::CloudTranscript> transcribe_whole(host::App& app, const Finishing& f, const fs::path& folder,
                                                         uint64_t whole_s, const std::function<bool()>& stop) {
  progress(app, f.meeting_id, "preparing", 0, whole_s);
  // Declared outside the try block because the encoded file has to last until the cloud call at
  // the end has returned; that call is given its path.
  std::optional<import::FlacUpload> upload;
  try {
    auto made = import::FlacUpload::encode(folder, folder / meetings::RECORDING_WAV, stop);
    if (!made) return common::Error("", std::string(COULD_NOT_PREPARE) + made.error().message);
    upload.emplace(std::move(*made));
  } catch (const std::exception& e) {
    return common::Error("", std::string(COULD_NOT_PREPARE) + e.what());
  }
  auto gateway = app.state<account::GatewayState>();
  if (!gateway) return common::Error("", std::string(meetings::SIGN_IN_TO_USE_MEETINGS));
  const text::SettingsReader read = host::stored_setting;
  import::CloudOptions options;
  options.clock = &app.desktop().clock();
  options.stop = stop;
  // Every step of the upload is told, equal ones too.
  options.progress = [&](uint64_t sent, uint64_t total) {
    // The byte counts become a phase and a number of seconds here, since the windows are told
    // progress in seconds of the recording.
    const auto step = import::upload_progress(f.meeting_id, sent, total, whole_s);
    progress(app, f.meeting_id, step["phase"].get<std::string>(), step["doneSeconds"].get<uint64_t>(), whole_s);
  };
  return import::transcribe_in_cloud(
      *gateway, f.owner,
      import::CloudRecording{.path = upload->path(),
                             .duration_s = whole_s,
                             .keyterms = dictation::elevenlabs::load_elevenlabs_keyterms(read, f.owner)},
      options);
}

// The cloud's transcript in place of the live one, its speakers named from
// what the recording saw; or the live one kept, saying why.
void settle_cloud(meetings::MeetingStore& store, const Finishing& f, const common::Result<import::CloudTranscript>& got,
                  const std::vector<TickLevels>& frames, const std::vector<Sighting>& sightings) {
  // Turns and speakers stay untouched; only the status and its message change. With CLOUD_EMPTY
  // the message reads "Speakers weren't separated: The cloud transcript came back without words.
  // This is the live transcript."
  auto keep_live = [&](meetings::Meeting& m, std::string_view why) {
    m.status = "ready";
    m.status_message = std::string(NOT_SEPARATED) + std::string(why) + std::string(LIVE_TRANSCRIPT_KEPT);
  };
  if (!got) {
    // The leaving flag is asked first: a pass stopped by it also ends in an error, whose own text
    // would hide the real reason.
    const std::string why = f.leaving && f.leaving->load() ? std::string(LEFT_DURING_CLOUD) : got.error().message;
    return change(store, f, [&](meetings::Meeting& m) { keep_live(m, why); });
  }
  const import::CloudTranscript& cloud = *got;
  const std::set<std::string> own = own_names(sightings, frames);
  std::vector<Sighting> others;
  for (const auto& s : sightings) {
    if (!own.contains(s.name)) others.push_back(s);
  }
  const std::vector<NameInterval> on_screen = sighting_intervals(others, SIGHTING_PAD_S);
  std::optional<std::span<const TickLevels>> levels;
  if (f.system_audio) levels = std::span<const TickLevels>(frames);
  // Runs within the store's update, so the test for an existing transcript sees the meeting being
  // written. If both transcripts are empty, the cloud's empty one is taken and the meeting simply
  // becomes "ready".
  change(store, f, [&](meetings::Meeting& m) {
    // An empty answer never wipes words the live transcript has.
    if (cloud.turns.empty() && meeting_notes::has_transcript(m)) return keep_live(m, CLOUD_EMPTY);
    // Must be read before m.speakers and m.turns are replaced below: these intervals come from the
    // live transcript, and afterwards its names would be gone.
    std::vector<NameInterval> intervals = named_turn_intervals(m);
    intervals.insert(intervals.end(), on_screen.begin(), on_screen.end());
    std::vector<meetings::Speaker> speakers;
    // Speakers start with an id and no name; name_final_speakers fills in what the evidence
    // supports.
    for (const auto& id : cloud.speakers) speakers.push_back(meetings::Speaker{id, std::nullopt});
    name_final_speakers(speakers, cloud.turns, levels, intervals);
    m.speakers = std::move(speakers);
    m.turns = cloud.turns;
    m.status = "ready";
    m.status_message = std::nullopt;
  });
}

// Takes the Finishing by value, so its shared parts live as long as the job. On an early return
// the guard below, a local, is destroyed before the parameter, so the slot is released before the
// hold on the engine goes.
void run(host::App& app, Finishing f) {
  // The slot goes whatever fails below: a recording never outlives its finishing.
  struct Release {
    host::App& app;
    bool done = false;
    void operator()() {
      if (done) return;
      // Set before the call, so a release that throws is not tried a second time by the
      // destructor.
      done = true;
      release(app);
    }
    // Covers the early return and exceptions. It must let nothing out, because a destructor that
    // throws while another exception unwinds ends the program.
    ~Release() {
      try {
        (*this)();
      } catch (...) {
      }
    }
  } release_slot{app};

  // Joined before the ticks are copied, because their number becomes the meeting's length.
  if (f.capture) f.capture->join();
  window::close(app);  // also when the capture ended by itself (the length cap, a failed device)
  // Has to finish before settle_cloud, which takes names from the live transcript and checks
  // whether it has words.
  if (f.settle_live) f.settle_live();

  // The two locks are taken one after the other and not nested, so no lock order applies here.
  // Without levels the list is empty, the length is 0 and no cloud pass runs.
  const std::vector<TickLevels> frames = f.levels ? copy_of(f.levels->mu, f.levels->ticks) : std::vector<TickLevels>();
  const std::vector<Sighting> sightings =
      f.sightings ? copy_of(f.sightings->mu, f.sightings->list) : std::vector<Sighting>();
  auto store = app.state<meetings::MeetingStore>();
  // A missing store is turned into an error as well, so the single check below covers both cases
  // and *store may be used after it.
  auto folder = store ? store->meeting_dir(f.owner, f.meeting_id)
                      : common::Result<fs::path>(common::Error("", "Unknown meeting."));
  if (!folder) return;

  // 37 ticks give 3.7 seconds, stored as such, while whole_s is cut to 3 for the cloud and the
  // progress events. Nine ticks (0.9) skip the cloud pass; ten (1.0) are enough.
  const double duration = static_cast<double>(frames.size()) / 10.0;
  const auto whole_s = static_cast<uint64_t>(duration);
  const bool transcribe = f.cloud && duration >= 1.0;
  change(*store, f, [&](meetings::Meeting& m) {
    m.duration_seconds = duration;
    m.status = transcribe ? "transcribing" : "ready";
  });
  if (transcribe) {
    // Holds its own share of the flag. Without a flag it answers false, so the pass runs to its
    // end.
    auto stop = [leaving = f.leaving] { return leaving && leaving->load(); };
    // A placeholder that the result or the caught exception replaces. Catching here lets
    // settle_cloud still run, so the meeting does not stay "transcribing".
    common::Result<import::CloudTranscript> got = common::Error("", "");
    try {
      got = transcribe_whole(app, f, *folder, whole_s, stop);
    } catch (const std::exception& e) {
      got = common::Error("", e.what());
    }
    settle_cloud(*store, f, got, frames, sightings);
  }

  // Called before the event, so a window that answers it by starting a recording is not refused
  // because of this one.
  release_slot();
  nlohmann::ordered_json finished;
  finished["meetingId"] = f.meeting_id;
  finished["outcome"] = "done";
  announce(app, FINISHED_EVENT, finished);
  // Notes are a long job of their own: one the program is leaving would only hold its exit up.
  if (!(f.leaving && f.leaving->load())) meeting_notes::start_summary(app, f.owner, f.meeting_id);
  meeting_library::apply_audio_retention(app, f.owner);
  f.held.reset();  // last: the live transcript's hold on the on-device engine
}

}  // namespace

void finish_recording(host::App& app, Finishing finishing) {
  // The job keeps a plain pointer to the app, so the app must outlive it. The lambda is mutable so
  // that the Finishing can be moved on into run.
  host::runtime::spawn_blocking([app = &app, finishing = std::move(finishing)]() mutable {
    run(*app, std::move(finishing));
  });
}

}  // namespace recorder
