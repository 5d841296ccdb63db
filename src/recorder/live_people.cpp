/*
 * Builds what a window shows of the meeting being recorded: who takes part, and the latest words
 * as a caption. live_people takes the meeting's id and evidence from the recorder's slot, reads
 * the stored meeting, and works out the names seen on screen under the locks of levels and
 * sightings. snapshot then joins speakers, turns and seen names into one ordered list without
 * touching shared state, and to_json gives it the shape the front end expects. Text is handled as
 * UTF-8 throughout, so trimming and cutting go by whole characters.
 */
#include "recorder/live_people.h"

#include <algorithm>

#include "account/gateway_port.h"
#include "host/app.h"
#include "meeting_library/edits.h"
#include "meetings/store.h"
#include "recorder/codes.h"
#include "recorder/speakers.h"
#include "recorder/texts.h"

namespace recorder::live {

namespace {

// These ids must match the ones the live transcript gives its speakers, since kind_of tells the
// user and the other side apart by them alone.
constexpr std::string_view SELF = "s1";
constexpr std::string_view OTHER_SIDE = "s2";
constexpr std::string_view OTHERS_NAME = "Others";

nlohmann::ordered_json or_null(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// "you" for the user; "named" for a speaker with a name of its own (the other
// side still called "Others" has none); otherwise "others".
std::string kind_of(std::string_view speaker_id, const std::optional<std::string>& name) {
  if (speaker_id == SELF) return "you";
  // So "s2" called "Others" is "others", "s2" renamed to "Anna" is "named", and "s3" is "named"
  // under whatever name it has.
  if (name && !(speaker_id == OTHER_SIDE && *name == OTHERS_NAME)) return "named";
  return "others";
}

// Sort order of the people list, smallest first. A kind not listed here ranks with "others", at
// the end.
int rank(std::string_view kind) {
  if (kind == "you") return 0;
  if (kind == "named") return 1;
  if (kind == "seen") return 2;
  return 3;
}

// Spaces, tabs and line breaks, and the Unicode spaces a transcript may hold
// (no-break, the typographic spaces, the ideographic space).
size_t space_at(std::string_view s, size_t i) {
  // The answer is the length in bytes of the space at i, or 0 if there is none: 1 for a tab, 2 for
  // the no-break space, 3 for the ideographic space. i must lie inside s.
  static constexpr std::string_view WIDE[] = {"\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                              "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009",
                                              "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto w : WIDE) {
    if (s.substr(i, w.size()) == w) return w.size();
  }
  return 0;
}

// The result is a view into the argument, so the text behind it must outlive the result.
std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const size_t n = space_at(s, start);
    if (n == 0) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // From the end, step back over continuation bytes to the character's first byte, then require
    // the space to fill that whole stretch. For "a" and a no-break space, end is 3 and lead
    // becomes 1; the space is 2 bytes long, so end drops to 1.
    size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    if (space_at(s, lead) != end - lead) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

// UTF-8 has one such byte per character, so counting them counts characters rather than bytes.
bool lead_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

nlohmann::ordered_json to_json(const Snapshot& snapshot) {
  nlohmann::ordered_json people = nlohmann::ordered_json::array();
  // Missing values are written as null instead of being left out, so every person has the same
  // four keys.
  for (const auto& p : snapshot.people) {
    nlohmann::ordered_json j;
    j["speakerId"] = or_null(p.speaker_id);
    j["name"] = or_null(p.name);
    j["kind"] = p.kind;
    j["lastSpoke"] = p.last_spoke ? nlohmann::ordered_json(*p.last_spoke) : nlohmann::ordered_json(nullptr);
    people.push_back(std::move(j));
  }
  nlohmann::ordered_json out;
  out["people"] = std::move(people);
  if (snapshot.caption) {
    const auto& c = *snapshot.caption;
    nlohmann::ordered_json j;
    j["speakerId"] = c.speaker_id;
    j["name"] = or_null(c.name);
    j["kind"] = c.kind;
    j["text"] = c.text;
    j["end"] = c.end;
    out["caption"] = std::move(j);
  } else {
    out["caption"] = nullptr;
  }
  return out;
}

// Names keep the order of their first sighting, and the first spelling wins: "Anna" followed by
// "ANNA" gives "Anna". The user's own names are matched exactly, while duplicates are found
// regardless of ASCII case.
std::vector<std::string> seen_names(const std::vector<Sighting>& sightings, const std::set<std::string>& own) {
  std::vector<std::string> seen;
  for (const auto& s : sightings) {
    if (s.is_self || own.count(s.name) > 0) continue;
    const bool known = std::any_of(seen.begin(), seen.end(),
                                   [&](const auto& n) { return meeting_library::equal_ignoring_ascii_case(n, s.name); });
    if (!known) seen.push_back(s.name);
  }
  return seen;
}

std::string caption_text(std::string_view text) {
  const std::string_view trimmed = trim(text);
  size_t characters = std::count_if(trimmed.begin(), trimmed.end(), lead_byte);
  if (characters <= CAPTION_LENGTH) return std::string(trimmed);
  // The last 140 characters...
  size_t from = 0;
  // Each round drops one whole character from the front: a text of 150 loses its first 10.
  // Stopping on a lead byte keeps the cut from splitting a character.
  while (characters > CAPTION_LENGTH) {
    ++from;
    while (from < trimmed.size() && !lead_byte(trimmed[from])) ++from;
    --characters;
  }
  std::string_view tail = trimmed.substr(from);
  // ... less the word cut at their start, and the spaces after it.
  for (size_t i = 0; i < tail.size(); ++i) {
    // If the cut fell right before a space, i is 0 and no word is lost. A tail without spaces is
    // kept whole, since dropping its cut word would leave nothing.
    if (const size_t n = space_at(tail, i); n > 0) {
      tail.remove_prefix(i + n);
      break;
    }
  }
  while (!tail.empty()) {
    const size_t n = space_at(tail, 0);
    if (n == 0) break;
    tail.remove_prefix(n);
  }
  // The ellipsis comes on top of the limit, so a shortened caption can be one character longer
  // than CAPTION_LENGTH.
  return "\u2026" + std::string(tail);
}

Snapshot snapshot(const std::vector<meetings::Speaker>& speakers, const std::vector<meetings::Turn>& turns,
                  const std::vector<std::string>& seen) {
  Snapshot out;
  for (const auto& speaker : speakers) {
    std::optional<double> last;
    for (const auto& t : turns) {
      // Takes the greatest end rather than the last match, so the result does not depend on the
      // order of the turns.
      if (t.speaker_id == speaker.id && (!last || t.end > *last)) last = t.end;
    }
    Person p{speaker.id, std::nullopt, kind_of(speaker.id, speaker.name), last};
    // The user and named speakers are listed even before they have spoken. Someone of kind
    // "others" is listed with a null name, so the stored "Others" does not go out as a name.
    if (p.kind != "others") {
      p.name = speaker.name;
    } else if (!last) {
      continue;  // the other side, not heard yet
    }
    out.people.push_back(std::move(p));
  }
  for (const auto& name : seen) {
    // A name already held by a speaker is not listed again as "seen", so a person appears once
    // after being named.
    const bool carried = std::any_of(speakers.begin(), speakers.end(), [&](const auto& s) {
      return s.name && meeting_library::equal_ignoring_ascii_case(*s.name, name);
    });
    if (!carried) out.people.push_back(Person{std::nullopt, name, "seen", std::nullopt});
  }
  // Within a kind the latest speaker comes first, and -1 puts those who have not spoken last. Seen
  // people have no time at all, so the stable sort leaves them in the order of their sighting.
  std::stable_sort(out.people.begin(), out.people.end(), [](const Person& a, const Person& b) {
    if (rank(a.kind) != rank(b.kind)) return rank(a.kind) < rank(b.kind);
    return a.last_spoke.value_or(-1.0) > b.last_spoke.value_or(-1.0);
  });

  // Walks back from the newest turn to the first one with visible text, so an empty or blank turn
  // does not clear the caption.
  for (auto t = turns.rbegin(); t != turns.rend(); ++t) {
    if (!t->text || trim(*t->text).empty()) continue;
    auto speaker = std::find_if(speakers.begin(), speakers.end(), [&](const auto& s) { return s.id == t->speaker_id; });
    // A turn may name a speaker that is not in the list; it then has no name and counts as
    // "others", unless its id is the user's.
    const std::optional<std::string> name = speaker != speakers.end() ? speaker->name : std::nullopt;
    Caption c{t->speaker_id, std::nullopt, kind_of(t->speaker_id, name), caption_text(*t->text), t->end};
    // Unlike in the people list, the user's caption goes out without a name; its kind says enough.
    if (c.kind == "named") c.name = name;
    out.caption = std::move(c);
    break;
  }
  return out;
}

common::Result<Snapshot> live_people(host::App& app) {
  const common::Error not_live(codes::NO_LIVE_MEETING, std::string(texts::NO_LIVE_MEETING));
  auto recorder = app.state<RecorderState>();
  auto store = app.state<meetings::MeetingStore>();
  if (!recorder || !store) return not_live;
  struct Held {
    std::string meeting_id;
    std::shared_ptr<Levels> levels;
    std::shared_ptr<Sightings> sightings;
  };
  // Copies the id and the shared pointers and lets go of the slot before the meeting is read from
  // disk. The pointers keep the evidence alive even if the recording ends meanwhile.
  auto held = recorder->with_slot([](std::optional<Active>& slot) -> std::optional<Held> {
    if (!slot) return std::nullopt;
    return Held{slot->meeting_id, slot->levels, slot->sightings};
  });
  if (!held) return not_live;
  auto owner = account::gateway_user(app);
  if (!owner || owner->empty()) return common::Error(codes::SIGNED_OUT, std::string(meetings::SIGN_IN_TO_USE_MEETINGS));
  auto dir = store->meeting_dir(*owner, held->meeting_id);
  if (!dir) return dir.take_error();
  auto meeting = meetings::read(*dir);
  // A meeting that cannot be read is reported like no recording at all, whereas an unresolved
  // folder above passes on its own error.
  if (!meeting) return not_live;
  std::vector<std::string> seen;
  if (held->levels && held->sightings) {
    // Levels before sightings, as every reader holding both takes them. The
    // user's own names are those seen while the microphone was the louder.
    std::lock_guard levels(held->levels->mu);
    std::lock_guard sightings(held->sightings->mu);
    // Computed while both locks are held; seen holds copies of the names, so snapshot can run
    // after they are released. Without levels or sightings it stays empty and the list has
    // speakers only.
    seen = seen_names(held->sightings->list, own_names(held->sightings->list, held->levels->ticks));
  }
  return snapshot(meeting->speakers, meeting->turns, seen);
}

}  // namespace recorder::live
