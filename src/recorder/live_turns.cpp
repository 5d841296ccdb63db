/*
 * Writes the results of live captioning to the stored meeting and to the windows. add_turn settles
 * who spoke, appends the turn in one store update and then clears the caption through partial.
 * status changes only the meeting's message.
 */
#include "recorder/live_turns.h"

#include <algorithm>

#include "common/log.h"
#include "host/app.h"
#include "meetings/store.h"
#include "text/unicode.h"

namespace recorder {

bool add_turn(host::App& app, const LiveMeeting& live, std::string_view text, double start, double end) {
  const std::string words(text::unicode::trim(text));
  if (words.empty()) return false;

  // The evidence's locks are taken and let go inside owner_of, before the store's.
  SpeakerEvidence::Owner owner;
  // Without system audio the evidence isn't consulted and the owner stays at its default.
  if (live.system_audio) owner = live.evidence.owner_of(start, end);

  auto store = app.state<meetings::MeetingStore>();
  if (!store) return false;
  auto stored = store->update(live.owner, live.meeting_id, [&](meetings::Meeting& m) {
    std::string speaker = "s2";
    if (!live.system_audio || owner.mine) {
      speaker = "s1";
    } else if (owner.name) {
      // Looked up inside the update because a name used for the first time adds a speaker to this
      // same meeting.
      speaker = speaker_named(m, *owner.name);
    }
    // With start 12.8 and end 12.0 the turn ends at 12.8; a duration of 10 rises to 12.8, while
    // one of 30 stays.
    const double stop = std::max(end, start);
    m.turns.push_back({.speaker_id = speaker, .start = start, .end = stop, .text = words});
    m.duration_seconds = std::max(stop, m.duration_seconds.value_or(0.0));
  });
  if (!stored) common::log_err("Meetings", "Couldn't save a live paragraph: " + stored.error().message);
  partial(app, live, "");
  return static_cast<bool>(stored);
}

void partial(host::App& app, const LiveMeeting& live, const std::string& text) {
  nlohmann::ordered_json payload;
  payload["meetingId"] = live.meeting_id;
  payload["text"] = text;
  app.emit(LIVE_PARTIAL_EVENT, payload);
}

void status(host::App& app, const LiveMeeting& live, const std::string& text) {
  if (auto store = app.state<meetings::MeetingStore>()) {
    (void)store->update(live.owner, live.meeting_id, [&](meetings::Meeting& m) { m.status_message = text; });
  }
}

}  // namespace recorder
