// Who has been heard or seen so far in the meeting being recorded, with the
// latest caption: what the recorder window shows and lets the user name.
//
//   auto seen = recorder::live::seen_names(sightings, own);   // as read off the meeting window
//   auto snap = recorder::live::snapshot(meeting.speakers, meeting.turns, seen);
//   reply(recorder::live::to_json(snap));
//
// People come from the meeting's speakers ("s1" is the user, "you"; an
// unnamed speaker, or "s2" still called "Others", is the other side,
// "others", listed once it has spoken; a named one is "named", listed even
// before speaking) and from names read off the meeting window that no
// speaker carries ("seen"). They are ranked you, named, seen, others, and
// within a rank the latest speaker first. Names are compared ignoring ASCII
// case; the form seen first is kept. The caption is the latest turn with
// words, cut to its last 140 characters at a word's start.
//
// Pure functions; any thread. The command itself (live_people(app)) reads
// the recording and its meeting.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "meetings/record.h"
#include "recorder/recorder_state.h"

namespace host {
class App;
}

namespace recorder::live {

inline constexpr size_t CAPTION_LENGTH = 140;  // characters

struct Person {
  std::optional<std::string> speaker_id;  // none: only seen on screen
  std::optional<std::string> name;
  std::string kind;  // "you", "named", "seen", "others"
  std::optional<double> last_spoke;  // the latest end among its turns
  bool operator==(const Person&) const = default;
};

struct Caption {
  std::string speaker_id;
  std::optional<std::string> name;  // only for "named"
  std::string kind;
  std::string text;
  double end = 0;
  bool operator==(const Caption&) const = default;
};

struct Snapshot {
  std::vector<Person> people;
  std::optional<Caption> caption;
};

// {"people": [{"speakerId", "name", "kind", "lastSpoke"}...], "caption":
// {"speakerId", "name", "kind", "text", "end"} or null}.
nlohmann::ordered_json to_json(const Snapshot& snapshot);

// The names read off the meeting window, in the order first seen: the
// user's own readings and names in `own` (exact) left out, one per name
// ignoring ASCII case.
std::vector<std::string> seen_names(const std::vector<Sighting>& sightings, const std::set<std::string>& own);

Snapshot snapshot(const std::vector<meetings::Speaker>& speakers, const std::vector<meetings::Turn>& turns,
                  const std::vector<std::string>& seen);

// A caption's text: trimmed; longer than 140 characters, "…" and its last
// 140 characters less the word cut at their start.
std::string caption_text(std::string_view text);

// The command: the snapshot of the recording under way (finishing
// included). Fails with "No meeting is live." without one or when its
// meeting cannot be read, and "Sign in to use Meetings." without a user.
common::Result<Snapshot> live_people(host::App& app);

}  // namespace recorder::live
