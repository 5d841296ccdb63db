// What a recording's live transcript does to its meeting while it records:
// append a paragraph with its speaker, show or clear the caption of the words
// being spoken, and say why the live transcript is missing. The on-device
// path (recorder/live_transcript.h) and the cloud captions both go through
// these.
//
//   recorder::LiveMeeting live{.owner = user, .meeting_id = id, .evidence = {levels, sightings},
//                              .system_audio = true};
//   recorder::add_turn(app, live, "Shall we start?", 12.8, 20.0);   // "s1", a named speaker, or "s2"
//   recorder::partial(app, live, "shall we");                       // "meeting-live-partial"
//
// add_turn trims the text and stores nothing for an empty one. Without the
// computer's audio every paragraph is the user's ("s1"). With it, a paragraph
// whose level frames the microphone dominates is the user's; otherwise a name
// read on screen around it (recorder/speakers.h) gives that named speaker,
// added on first use; otherwise it is the other side's ("s2"). The turn's end
// is never before its start, and the meeting's duration is raised to it.
// A failed write is logged; the caption is cleared either way.
//
// Writes go through the meeting store for the recording's owner (kept from
// the start, so a sign-out during the recording changes nothing). The speaker
// evidence's locks are released before the store's is taken. Any thread; the
// callers of one recording call these one at a time, so turns are stored in
// the order their texts were produced.
#pragma once

#include <string>
#include <string_view>

#include "recorder/speakers.h"

namespace host {
class App;
}

namespace recorder {

inline constexpr const char* LIVE_PARTIAL_EVENT = "meeting-live-partial";

struct LiveMeeting {
  std::string owner;
  std::string meeting_id;
  SpeakerEvidence evidence{nullptr, nullptr};
  // The computer's own audio is recorded, so "s2" exists.
  bool system_audio = false;
};

// True when the paragraph was stored.
bool add_turn(host::App& app, const LiveMeeting& live, std::string_view text, double start, double end);
// {"meetingId", "text"} to every window; "" clears the caption.
void partial(host::App& app, const LiveMeeting& live, const std::string& text);
// The meeting's statusMessage; a failure is ignored.
void status(host::App& app, const LiveMeeting& live, const std::string& text);

}  // namespace recorder
