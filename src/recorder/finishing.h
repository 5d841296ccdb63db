// The end of a recording: once its capture has ended, the meeting gets its
// length and its final transcript, the one-recording slot is let go, and the
// notes and the audio retention follow.
//
//   recorder::finish_recording(app, {.owner = user, .meeting_id = id, .cloud = true, ...});   // returns at once
//
// In order, on the blocking pool:
//   1. the capture is joined and the recorder window closed; the live phase is
//      settled (`settle_live`: the on-device transcript works off its backlog,
//      or the cloud captions take their final commit);
//   2. durationSeconds = written 100 ms ticks / 10 (paused time is not in it);
//      status "transcribing" for a cloud recording of at least a second (it is
//      transcribed again, whole), "ready" otherwise;
//   3. that cloud pass: "import-progress" {phase "preparing"}, "audio.wav"
//      encoded as the folder's "upload.flac", sent with the user's key terms
//      (progress "uploading", then "cloud", on every upload step), the upload
//      file removed again whatever came of it. Its speakers are named from the
//      recording's evidence (recorder/speakers.h: "You" on the speaker the
//      microphone carried, names from the live transcript's named speakers and
//      from the names read on screen, the user's own left out) and its
//      transcript replaces the live one, status "ready", statusMessage null.
//      The live transcript stays, with statusMessage
//      "Speakers weren't separated: <why> This is the live transcript.",
//      when the pass fails, when it comes back without turns while the live
//      transcript has words, or when the program leaves meanwhile;
//   4. the slot is released (a new recording may start from here on; until
//      then a start is refused with texts::STILL_FINISHING), then
//      "import-finished" {meetingId, outcome "done"}, the notes, the audio
//      retention, and last the live transcript's hold on the on-device engine.
// A meeting whose folder cannot be resolved is only released: it keeps the
// status "recording", which the library's list turns into a stopped meeting.
// Failed meeting updates are logged ("[Meetings] Couldn't update the meeting:
// ...") and finishing goes on; the slot is released whatever fails.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "recorder/recorder_state.h"

namespace host {
class App;
}

namespace recorder {

inline constexpr const char* FINISHED_EVENT = "import-finished";
inline constexpr const char* PROGRESS_EVENT = "import-progress";
inline constexpr std::string_view NOT_SEPARATED = "Speakers weren't separated: ";
inline constexpr std::string_view LIVE_TRANSCRIPT_KEPT = " This is the live transcript.";
inline constexpr std::string_view COULD_NOT_PREPARE = "Couldn't prepare the recording: ";
inline constexpr std::string_view CLOUD_EMPTY = "The cloud transcript came back without words.";
inline constexpr std::string_view LEFT_DURING_CLOUD = "Sorvane quit before the cloud transcript was ready.";
// Pad around a name read on screen when it helps name the cloud's speakers.
inline constexpr double SIGHTING_PAD_S = 0.6;

struct Finishing {
  std::string owner;
  std::string meeting_id;
  bool cloud = false;
  // The computer's audio was really recorded: only then do the levels tell
  // the user from the others.
  bool system_audio = false;
  std::shared_ptr<Capture> capture;
  std::shared_ptr<Levels> levels;
  std::shared_ptr<Sightings> sightings;
  // Blocking; returns once the live transcript is final. None: nothing to wait for.
  std::function<void()> settle_live;
  // Kept until the very end (the live transcript and its hold on the on-device engine).
  std::shared_ptr<void> held;
  // The program is leaving: the cloud pass is given up.
  std::shared_ptr<std::atomic<bool>> leaving;
};

void finish_recording(host::App& app, Finishing finishing);

}  // namespace recorder
