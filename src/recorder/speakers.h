// Who spoke: the rules that tell the user (speaker "s1", the microphone side)
// from the other side of a call ("s2", the computer's audio) and from people
// whose names became known ("s3", "s4", ...), and that name them.
//
//   recorder::SpeakerEvidence evidence(levels, sightings);   // a recording's shared lists
//   evidence.add_tick({mic, sys});                            // the capture, once per written tick
//   evidence.add_sighting({"Ana", 12.3, false});              // the name reader
//   auto owner = evidence.owner_of(12.8, 20.0);               // {mine, name}: a live paragraph's speaker
//
//   auto own = recorder::own_names(sightings, frames);        // names on screen that are the user's
//   auto id = recorder::speaker_named(meeting, "Ana");        // an existing "ana", or a new "s<N+1>"
//   recorder::tag_turns(meeting, {4, 5, 6}, "Omar");
//   recorder::name_final_speakers(speakers, turns, frames, intervals);   // after a whole-file transcript
//
// The evidence is two lists a recording shares (recorder_state.h): `levels`,
// one TickLevels per written 100 ms tick (frame k covers k/10 to (k+1)/10 s of
// recorded time, paused time left out, the clock of turn times), and
// `sightings`, the names read off the meeting window. The microphone
// dominates a frame range [lo, hi) when lo < hi and the sum of its levels is
// strictly greater than the sum of the system levels, both summed as 32-bit
// floats in frame order; frame bounds for times are floor(t × 10) and
// ceil(t × 10), raised to 0 and lowered to the number of frames.
//
// The names "You" and "Others" (the names of "s1" and "s2" when both sides are
// recorded) are compared exactly; every other name comparison says so.
// Where two candidates tie, the earlier one wins.
//
// The functions are pure over their arguments; any thread. SpeakerEvidence
// takes the `levels` lock before the `sightings` lock whenever it holds both,
// as every reader of the two lists must; its writers take one lock each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meetings/record.h"
#include "recorder/recorder_state.h"

namespace recorder {

inline constexpr std::string_view YOU = "You";
inline constexpr std::string_view OTHERS = "Others";

// Frames [lo, hi) of `frame_count` for the times [from, to): floor(from × 10)
// raised to 0, ceil(to × 10) lowered to frame_count. lo may reach hi (empty).
struct FrameRange {
  size_t lo = 0;
  size_t hi = 0;
};
FrameRange frames_between(double from, double to, size_t frame_count);

// Whether the microphone is louder over the frames (see above); never over an
// empty range.
bool microphone_dominates(std::span<const TickLevels> frames, FrameRange range);

// The names on screen that are the user's own: seen at least 3 times, and at
// least 0.7 × seen of those times (in 32-bit floats) marked as the user's or
// read while the microphone dominated the half second either side.
std::set<std::string> own_names(std::span<const Sighting> sightings, std::span<const TickLevels> frames);

// The name read most often within [start − 0.5, end + 0.5] among the sightings
// not marked as the user's, when it has at least 0.6 × (those readings) of
// them (32-bit floats); otherwise none.
std::optional<std::string> name_during(std::span<const Sighting> sightings, double start, double end);

// A span of recorded time during which `name` is believed to be speaking.
struct NameInterval {
  double start = 0;
  double end = 0;
  std::string name;
  bool operator==(const NameInterval&) const = default;
};

// [at − pad, at + pad] for each sighting not marked as the user's, in order.
std::vector<NameInterval> sighting_intervals(std::span<const Sighting> sightings, double pad);

// One interval per turn whose speaker (the first with its id) has a name
// other than "You" and "Others", in turn order.
std::vector<NameInterval> named_turn_intervals(const meetings::Meeting& meeting);

// Names a whole-file transcript's unnamed speakers, in place:
//  1. with `frames`, the speaker whose turns are microphone-dominant for the
//     largest share of its talk time, at least 0.6, becomes "You";
//  2. each interval is credited, by its overlap, to the speaker whose turns
//     overlap it most;
//  3. a speaker still unnamed takes its best-credited name when that credit
//     is at least 0.6 × all its credit.
// Speakers with a name already keep it.
void name_final_speakers(std::vector<meetings::Speaker>& speakers, const std::vector<meetings::Turn>& turns,
                         std::optional<std::span<const TickLevels>> frames,
                         const std::vector<NameInterval>& intervals);

// The id of the first speaker named `name` (ASCII letters without case), or
// a new speaker {"s<N+1>", name} appended, N the largest number of an id
// "s<digits>" that fits 32 bits ("s1" when there is none).
std::string speaker_named(meetings::Meeting& meeting, std::string_view name);

// Gives the turns at `indexes` to the speaker named `name` (found or added
// first, also when no index is valid); indexes past the last turn are skipped.
void tag_turns(meetings::Meeting& meeting, std::span<const uint64_t> indexes, std::string_view name);

// The indexes of the latest run of "s2" turns: the last "s2" turn and the
// unbroken "s2" turns right before it, ascending; empty without one.
std::vector<uint64_t> latest_others_stretch(const meetings::Meeting& meeting);

// A recording's evidence of who speaks: its level frames and its sightings.
class SpeakerEvidence {
 public:
  SpeakerEvidence(std::shared_ptr<Levels> levels, std::shared_ptr<Sightings> sightings);

  // Writers: one lock each.
  void add_tick(TickLevels tick);
  void add_sighting(Sighting sighting);

  // Who said a live paragraph from `start` to `end`: the user when the
  // microphone dominates its frames; otherwise the name read on screen
  // around it (the user's own names left out), if any.
  struct Owner {
    bool mine = false;
    std::optional<std::string> name;
  };
  Owner owner_of(double start, double end) const;

  // Copies, each under its own lock.
  std::vector<TickLevels> frames() const;
  std::vector<Sighting> sightings() const;
  size_t frame_count() const;

  const std::shared_ptr<Levels>& levels_list() const { return levels_; }
  const std::shared_ptr<Sightings>& sightings_list() const { return sightings_; }

 private:
  std::shared_ptr<Levels> levels_;
  std::shared_ptr<Sightings> sightings_;
};

}  // namespace recorder
