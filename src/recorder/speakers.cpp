/*
 * Decides who spoke by weighing microphone against system levels and matching the times at which
 * names were read. Times become frame ranges, and the louder side of a range feeds the search for
 * the user's own names, the owner of a live paragraph and the naming of a finished transcript.
 * Other functions edit a meeting's speakers and turns by id. SpeakerEvidence guards the two shared
 * lists and takes the levels lock first when it needs both.
 */
#include "recorder/speakers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "meeting_library/edits.h"

namespace recorder {

namespace {

// A frame bound for a time already multiplied by ten: below 0 (or not a
// number) is 0, beyond the frames is the number of frames.
size_t frame_bound(double scaled, size_t frame_count) {
  // Both bounds are settled before the cast, since converting a negative, NaN or too large double
  // to size_t is undefined. The negated comparison is what catches NaN.
  if (!(scaled > 0)) return 0;
  if (scaled >= static_cast<double>(frame_count)) return frame_count;
  return static_cast<size_t>(scaled);
}

// The number N of an id "s<digits>" when it fits 32 bits.
std::optional<uint32_t> speaker_number(std::string_view id) {
  if (id.size() < 2 || id[0] != 's') return std::nullopt;
  const std::string_view digits = id.substr(1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Digits too large for 32 bits give an error here, so "s4294967296" has no number, while "s007"
  // gives 7.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// Values per key in the order keys first came, so ties go to the earlier key.
template <typename Value>
class FirstComeTally {
 public:
  // The map stores positions in entries_, which keeps arrival order. The returned reference holds
  // only until another new key is added, as that may reallocate the vector.
  Value& operator[](const std::string& key) {
    auto at = index_.find(key);
    if (at == index_.end()) {
      at = index_.emplace(key, entries_.size()).first;
      entries_.emplace_back(key, Value{});
    }
    return entries_[at->second].second;
  }
  const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }
  // The earliest key with the largest value, or none when empty.
  const std::pair<std::string, Value>* largest() const {
    const std::pair<std::string, Value>* best = nullptr;
    for (const auto& entry : entries_) {
      // Strictly greater, so a later key with an equal value does not displace the earlier one.
      if (best == nullptr || entry.second > best->second) best = &entry;
    }
    return best;
  }

 private:
  std::map<std::string, size_t, std::less<>> index_;
  std::vector<std::pair<std::string, Value>> entries_;
};

double overlap(const meetings::Turn& turn, const NameInterval& interval) {
  // Spans that are apart or only touch give 0. A turn of 10 to 14 s and an interval of 13 to 15 s
  // share 1 s.
  return std::max(0.0, std::min(turn.end, interval.end) - std::max(turn.start, interval.start));
}

}  // namespace

FrameRange frames_between(double from, double to, size_t frame_count) {
  // Rounding outward takes in partly covered frames: 1.25 to 1.5 s gives [12, 15), or [12, 14)
  // when only 14 frames exist.
  return {frame_bound(std::floor(from * 10), frame_count), frame_bound(std::ceil(to * 10), frame_count)};
}

bool microphone_dominates(std::span<const TickLevels> frames, FrameRange range) {
  // A range reaching past the frames counts as not dominant, so the loop never reads out of
  // bounds.
  if (range.lo >= range.hi || range.hi > frames.size()) return false;
  float microphone = 0;
  float system = 0;
  for (size_t k = range.lo; k < range.hi; ++k) {
    microphone += frames[k].microphone;
    system += frames[k].system;
  }
  // Equal sums, silence on both sides included, do not count as the microphone.
  return microphone > system;
}

std::set<std::string> own_names(std::span<const Sighting> sightings, std::span<const TickLevels> frames) {
  struct Count {
    uint64_t seen = 0;
    uint64_t mine = 0;
  };
  std::map<std::string, Count, std::less<>> counts;
  for (const Sighting& s : sightings) {
    Count& c = counts[s.name];
    ++c.seen;
    // A sighting at 12.0 s is judged on frames 115 to 124. A sighting marked as the user's counts
    // without looking at the levels.
    if (s.is_self || microphone_dominates(frames, frames_between(s.at - 0.5, s.at + 0.5, frames.size()))) ++c.mine;
  }
  std::set<std::string> own;
  for (const auto& [name, c] : counts) {
    // With 3 sightings the threshold is 2.1, so all 3 must be the user's; with 4 it is 2.8, so 3
    // are enough.
    if (c.seen >= 3 && static_cast<float>(c.mine) >= 0.7f * static_cast<float>(c.seen)) own.insert(name);
  }
  return own;
}

std::optional<std::string> name_during(std::span<const Sighting> sightings, double start, double end) {
  FirstComeTally<uint64_t> readings;
  uint64_t considered = 0;
  for (const Sighting& s : sightings) {
    if (s.is_self || !(s.at >= start - 0.5 && s.at <= end + 0.5)) continue;
    ++considered;
    ++readings[s.name];
  }
  const auto* best = readings.largest();
  if (best == nullptr) return std::nullopt;
  // The share is of the readings of all names in the window: 3 of 4 passes the threshold of 2.4,
  // while 2 of 4 yields no name.
  if (static_cast<float>(best->second) >= 0.6f * static_cast<float>(considered)) return best->first;
  return std::nullopt;
}

std::vector<NameInterval> sighting_intervals(std::span<const Sighting> sightings, double pad) {
  std::vector<NameInterval> out;
  for (const Sighting& s : sightings) {
    if (!s.is_self) out.push_back({s.at - pad, s.at + pad, s.name});
  }
  return out;
}

std::vector<NameInterval> named_turn_intervals(const meetings::Meeting& meeting) {
  std::vector<NameInterval> out;
  for (const meetings::Turn& turn : meeting.turns) {
    auto speaker = std::find_if(meeting.speakers.begin(), meeting.speakers.end(),
                                [&](const meetings::Speaker& s) { return s.id == turn.speaker_id; });
    // Turns whose speaker is missing or unnamed say nothing about who was talking, so they give no
    // interval.
    if (speaker == meeting.speakers.end() || !speaker->name) continue;
    if (*speaker->name == YOU || *speaker->name == OTHERS) continue;
    out.push_back({turn.start, turn.end, *speaker->name});
  }
  return out;
}

void name_final_speakers(std::vector<meetings::Speaker>& speakers, const std::vector<meetings::Turn>& turns,
                         std::optional<std::span<const TickLevels>> frames,
                         const std::vector<NameInterval>& intervals) {
  // 1. The user: the largest microphone share of talk time, at least 0.6.
  if (frames) {
    struct Talk {
      double total = 0;
      double microphone = 0;
    };
    FirstComeTally<Talk> talk;
    for (const meetings::Turn& turn : turns) {
      Talk& t = talk[turn.speaker_id];
      const double length = turn.end - turn.start;
      t.total += length;
      // A turn counts whole or not at all: its full length goes to the microphone when the
      // microphone dominates the turn's frames.
      if (microphone_dominates(*frames, frames_between(turn.start, turn.end, frames->size()))) t.microphone += length;
    }
    const std::string* you = nullptr;
    double best_share = 0;
    for (const auto& [id, t] : talk.entries()) {
      // Skips speakers without talk time, which would otherwise divide by zero.
      if (!(t.total > 0)) continue;
      const double share = t.microphone / t.total;
      // The share decides, not the seconds: 8 of 10 s (0.8) beats 30 of 40 s (0.75).
      if (share >= 0.6 && (you == nullptr || share > best_share)) {
        // Points into the tally's entries, which stay put because nothing is added to the tally
        // after the loop above.
        you = &id;
        best_share = share;
      }
    }
    if (you != nullptr) {
      auto speaker = std::find_if(speakers.begin(), speakers.end(),
                                  [&](const meetings::Speaker& s) { return s.id == *you; });
      if (speaker != speakers.end()) speaker->name = std::string(YOU);
    }
  }

  // 2. Credit: each interval to the speaker whose turns overlap it most.
  std::map<std::string, FirstComeTally<double>, std::less<>> credits;  // speaker id -> name -> seconds
  for (const NameInterval& interval : intervals) {
    FirstComeTally<double> overlaps;
    for (const meetings::Turn& turn : turns) {
      const double o = overlap(turn, interval);
      // A speaker's separate turns add up before the winner is picked. For an interval of 10 to 16
      // s, "s3" speaking 10 to 12 and 14 to 16 gets 4 s and beats "s4" with 2 s; only those 4 s
      // are credited.
      if (o > 0) overlaps[turn.speaker_id] += o;
    }
    if (const auto* winner = overlaps.largest()) credits[winner->first][interval.name] += winner->second;
  }

  // 3. Names for the speakers still without one.
  for (meetings::Speaker& speaker : speakers) {
    // Runs after step 1, so the speaker just named "You" takes no name from the screen.
    if (speaker.name) continue;
    auto credited = credits.find(speaker.id);
    if (credited == credits.end()) continue;
    const auto* best = credited->second.largest();
    if (best == nullptr) continue;
    double total = 0;
    for (const auto& entry : credited->second.entries()) total += entry.second;
    // Credits of 6 s for one name and 3 s for another pass (6 against 5.4); 6 s and 5 s do not (6
    // against 6.6), and the speaker stays unnamed. Speakers are judged separately, so two can
    // receive the same name.
    if (best->second >= 0.6 * total) speaker.name = best->first;
  }
}

std::string speaker_named(meetings::Meeting& meeting, std::string_view name) {
  for (const meetings::Speaker& s : meeting.speakers) {
    if (s.name && meeting_library::equal_ignoring_ascii_case(*s.name, name)) return s.id;
  }
  std::optional<uint64_t> largest;
  for (const meetings::Speaker& s : meeting.speakers) {
    // Ids of another form are passed over. Gaps are not filled: "s1" and "s4" lead to "s5".
    if (auto n = speaker_number(s.id); n && (!largest || *n > *largest)) largest = *n;
  }
  std::string id = "s" + std::to_string(largest ? *largest + 1 : 1);
  meeting.speakers.push_back({id, std::string(name)});
  return id;
}

void tag_turns(meetings::Meeting& meeting, std::span<const uint64_t> indexes, std::string_view name) {
  const std::string id = speaker_named(meeting, name);
  for (uint64_t index : indexes) {
    if (index < meeting.turns.size()) meeting.turns[index].speaker_id = id;
  }
}

// Scans back from the end past turns that are not "s2", then back through the run itself. For s1,
// s2, s2, s1 the end stops at 3 and the beginning at 1, giving indexes 1 and 2.
std::vector<uint64_t> latest_others_stretch(const meetings::Meeting& meeting) {
  const auto& turns = meeting.turns;
  size_t end = turns.size();
  while (end > 0 && turns[end - 1].speaker_id != "s2") --end;
  size_t begin = end;
  while (begin > 0 && turns[begin - 1].speaker_id == "s2") --begin;
  std::vector<uint64_t> out;
  for (size_t i = begin; i < end; ++i) out.push_back(i);
  return out;
}

// A null list is replaced by a new empty one, so the methods can lock and read without checking.
SpeakerEvidence::SpeakerEvidence(std::shared_ptr<Levels> levels, std::shared_ptr<Sightings> sightings)
    : levels_(levels ? std::move(levels) : std::make_shared<Levels>()),
      sightings_(sightings ? std::move(sightings) : std::make_shared<Sightings>()) {}

void SpeakerEvidence::add_tick(TickLevels tick) {
  std::lock_guard lock(levels_->mu);
  levels_->ticks.push_back(tick);
}

void SpeakerEvidence::add_sighting(Sighting sighting) {
  std::lock_guard lock(sightings_->mu);
  sightings_->list.push_back(std::move(sighting));
}

SpeakerEvidence::Owner SpeakerEvidence::owner_of(double start, double end) const {
  // Both locks are held through the whole decision, so levels and sightings cannot change between
  // its steps.
  std::lock_guard levels(levels_->mu);
  std::lock_guard sightings(sightings_->mu);
  const std::vector<TickLevels>& frames = levels_->ticks;
  // The microphone settles it first; names are consulted only when it does not dominate.
  if (microphone_dominates(frames, frames_between(start, end, frames.size()))) return {.mine = true};
  // Worked out from the whole recording on each call, because a name can qualify as the user's
  // only once enough sightings have come in.
  const std::set<std::string> own = own_names(sightings_->list, frames);
  std::vector<Sighting> others;
  for (const Sighting& s : sightings_->list) {
    // Drops every sighting of an own name, including those not marked as the user's, which
    // name_during would otherwise count.
    if (!own.contains(s.name)) others.push_back(s);
  }
  return {.mine = false, .name = name_during(others, start, end)};
}

std::vector<TickLevels> SpeakerEvidence::frames() const {
  std::lock_guard lock(levels_->mu);
  return levels_->ticks;
}

std::vector<Sighting> SpeakerEvidence::sightings() const {
  std::lock_guard lock(sightings_->mu);
  return sightings_->list;
}

size_t SpeakerEvidence::frame_count() const {
  std::lock_guard lock(levels_->mu);
  return levels_->ticks.size();
}

}  // namespace recorder
