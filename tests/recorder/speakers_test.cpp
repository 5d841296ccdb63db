// The rules that tell the user from the other side of a call and name people:
// microphone dominance over level frames, the user's own on-screen names, the
// name read around a paragraph, name intervals, the final naming of a
// whole-file transcript's speakers, and finding, adding and tagging speakers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meeting_library/edits.h"
#include "recorder/speakers.h"

namespace {

using meetings::Speaker;
using meetings::Turn;
using recorder::FrameRange;
using recorder::NameInterval;
using recorder::Sighting;
using recorder::TickLevels;

// The first number is the microphone's level and the second the computer's audio.
const TickLevels MIC{0.5f, 0.1f};
const TickLevels SYS{0.1f, 0.5f};

// `count` frames of `level`, appended.
std::vector<TickLevels>& add(std::vector<TickLevels>& frames, size_t count, TickLevels level) {
  frames.insert(frames.end(), count, level);
  return frames;
}

// 10 s: the microphone louder for the first 5 s, the computer's audio for the last 5 s.
std::vector<TickLevels> mic_then_system() {
  std::vector<TickLevels> frames;
  // Ten frames make a second, so 50 frames are 5 s.
  add(frames, 50, MIC);
  // add() returns a reference to the local vector, which is copied into the result before the
  // local goes.
  return add(frames, 50, SYS);
}

TEST(SpeakersTest, FrameRangesAndMicrophoneDominance) {
  struct Case {
    double from, to;
    size_t frames;
    size_t lo, hi;
  };
  // Times are multiplied by ten, the start rounded down and the end up: 1.25 to 2.01 gives 12.5
  // and 20.1, so 12 to 21. Both ends are held within the frames there are. A backwards range keeps
  // its reversed ends, 30 and 20, and callers must take it as empty.
  const Case ranges[] = {
      {0.2 - 0.5, 0.2 + 0.5, 100, 0, 7},   // a sighting at 0.2 s uses frames from 0
      {1.25, 2.01, 100, 12, 21},           // floor and ceil
      {9.8, 10.6, 100, 98, 100},           // lowered to the number of frames
      {10.6, 11.6, 100, 100, 100},         // past the last frame: empty
      {3.0, 2.0, 100, 30, 20},             // backwards: empty
  };
  for (const auto& c : ranges) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
    const FrameRange r = recorder::frames_between(c.from, c.to, c.frames);
    EXPECT_EQ(r.lo, c.lo);
    EXPECT_EQ(r.hi, c.hi);
  }

  std::vector<TickLevels> frames = mic_then_system();
  EXPECT_TRUE(recorder::microphone_dominates(frames, {0, 50}));
  EXPECT_FALSE(recorder::microphone_dominates(frames, {50, 100}));
  // Ten frames of each kind bring both sums to about 6, and dominance needs the microphone's to be
  // strictly larger.
  EXPECT_FALSE(recorder::microphone_dominates(frames, {40, 60})) << "equal sums do not dominate";
  EXPECT_FALSE(recorder::microphone_dominates(frames, {20, 20})) << "an empty range never dominates";
  // Summed as 32-bit floats in frame order: a tiny level after a large one is lost, so these tie.
  const std::vector<TickLevels> absorbed = {{1.0f, 1.0f}, {1e-8f, 0.0f}};
  // Near 1.0 a 32-bit float moves in steps of about 1.2e-7, so adding 1e-8 leaves 1.0. Summing in
  // doubles would make the microphone larger and change the answer.
  EXPECT_FALSE(recorder::microphone_dominates(absorbed, {0, 2}));
}

TEST(SpeakersTest, OwnNamesNeedThreeSightingsAndSevenTenthsOfThemOnTheMicrophone) {
  const std::vector<TickLevels> frames = mic_then_system();
  auto sightings = [](const std::string& name, int on_mic, int on_system, bool is_self = false) {
    std::vector<Sighting> out;
    // The times keep each sighting's half second on either side within one half of the frames:
    // ten-sighting cases reach 2.8 s here and 6.9 s below, well clear of the change at 5 s.
    for (int i = 0; i < on_mic; ++i) out.push_back({name, 1.0 + 0.3 * i, is_self});
    for (int i = 0; i < on_system; ++i) out.push_back({name, 6.0 + 0.3 * i, is_self});
    return out;
  };
  struct Case {
    const char* what;
    std::vector<Sighting> sightings;
    bool own;
  };
  // Seven of ten is exactly the share needed and passes, while two of two fails for want of a
  // third sighting. Sightings marked as the user's own count whatever the levels say. A sighting
  // at 10.6 s looks at frames from 10.1 s on, past the last one, and an empty range never
  // dominates.
  const Case cases[] = {
      {"three on the microphone", sightings("Ana", 3, 0), true},
      {"two on the microphone", sightings("Ana", 2, 0), false},
      {"seven of ten", sightings("Ana", 7, 3), true},
      {"six of ten", sightings("Ana", 6, 4), false},
      {"marked as the user's, on the computer's audio", sightings("Ana", 0, 3, true), true},
      {"past the last frame by more than half a second", {{"Ana", 10.6, false}, {"Ana", 11, false}, {"Ana", 12, false}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recorder::own_names(c.sightings, frames).contains("Ana"), c.own);
  }
  // Names are counted apart, exactly.
  std::vector<Sighting> two = sightings("Ana", 3, 0);
  for (auto& s : sightings("ana", 0, 3)) two.push_back(s);
  // Were the two spellings counted together, "Ana" would have three of six on the microphone and
  // fall short of seven tenths.
  EXPECT_EQ(recorder::own_names(two, frames), (std::set<std::string>{"Ana"}));
}

TEST(SpeakersTest, NameDuringAParagraphNeedsSixTenthsOfTheReadingsAroundIt) {
  auto at = [](std::vector<std::pair<const char*, double>> readings) {
    std::vector<Sighting> out;
    for (auto [name, t] : readings) out.push_back({name, t, false});
    return out;
  };
  struct Case {
    const char* what;
    std::vector<Sighting> sightings;
    double start, end;
    std::optional<std::string> name;
  };
  // Readings from 12.3 to 20.5 count for a paragraph from 12.8 to 20.0, both ends included. Three
  // of five is exactly six tenths and passes; two of four does not. The user's own marks leave
  // before the share is worked out: Ana has one of one, not one of three.
  const Case cases[] = {
      {"3 of 5", at({{"Ana", 13}, {"Omar", 14}, {"Ana", 15}, {"Omar", 16}, {"Ana", 17}}), 12.8, 20.0, "Ana"},
      {"2 and 2", at({{"Ana", 13}, {"Omar", 14}, {"Ana", 15}, {"Omar", 16}}), 12.8, 20.0, std::nullopt},
      {"half a second before the start counts", at({{"Ana", 12.3}}), 12.8, 20.0, "Ana"},
      {"earlier does not", at({{"Ana", 12.2}}), 12.8, 20.0, std::nullopt},
      {"half a second after the end counts", at({{"Ana", 20.5}}), 12.8, 20.0, "Ana"},
      {"none around it", at({{"Ana", 30}}), 12.8, 20.0, std::nullopt},
      {"the user's own marks are left out", {{"Me", 14, true}, {"Me", 15, true}, {"Ana", 16, false}}, 12.8, 20.0,
       "Ana"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recorder::name_during(c.sightings, c.start, c.end), c.name);
  }
}

TEST(SpeakersTest, IntervalsFromSightingsAndFromNamedParagraphs) {
  const std::vector<Sighting> sightings = {{"Ana", 10.0, false}, {"Me", 11.0, true}, {"Omar", 12.0, false}};
  // The expected ends are written as the same subtraction and addition, so the doubles compare
  // equal exactly. The user's own sighting gives no interval.
  EXPECT_EQ(recorder::sighting_intervals(sightings, 0.6),
            (std::vector<NameInterval>{{10.0 - 0.6, 10.0 + 0.6, "Ana"}, {12.0 - 0.6, 12.0 + 0.6, "Omar"}}));

  meetings::Meeting m;
  m.speakers = {{"s1", "You"}, {"s2", "Others"}, {"s3", "Ana"}, {"s4", std::nullopt}, {"s3", "Not this one"}};
  m.turns = {{"s1", 0, 1, "a"}, {"s3", 1, 2, "b"}, {"s4", 2, 3, "c"}, {"s9", 3, 4, "d"}, {"s2", 4, 5, "e"},
             {"s3", 5, 6, std::nullopt}};
  // Two of the six turns remain. "You" and "Others" name no particular person, s4 has no name and
  // s9 is not in the list. Where an id is listed twice the first entry counts, so s3 is Ana, and a
  // turn without text still gives its interval.
  EXPECT_EQ(recorder::named_turn_intervals(m), (std::vector<NameInterval>{{1, 2, "Ana"}, {5, 6, "Ana"}}));
}

TEST(SpeakersTest, FinalNamingFindsTheUserAndCreditsNamesByOverlap) {
  // 70 s of frames: the microphone louder for the first 36 s, the computer's audio after.
  std::vector<TickLevels> frames;
  add(frames, 360, MIC);
  add(frames, 340, SYS);
  const std::vector<TickLevels> equal_mic(700, TickLevels{0.3f, 0.3f});

  struct Case {
    const char* what;
    std::vector<Speaker> speakers;
    std::vector<Turn> turns;
    const std::vector<TickLevels>* frames;
    std::vector<NameInterval> intervals;
    std::vector<Speaker> named;
  };
  // A's speech is cut at 36 s, exactly where the louder side changes, so A has 36 of 60 seconds on
  // the microphone, six tenths. B speaks only while the computer's audio is louder.
  const std::vector<Turn> a60_b10 = {{"A", 0, 36, "x"}, {"A", 36, 60, "y"}, {"B", 60, 70, "z"}};
  // Credits are seconds of overlap, and a name needs six tenths of them: 6 of 10 names the
  // speaker, 5 of 10 does not. The interval from 8 to 13 overlaps A by 2 s and B by 3 s and goes
  // wholly to B; were it split, A would be called Ana too. The user is found from the levels and
  // outranks both an earlier name and any credits.
  const Case cases[] = {
      {"36 s of 60 on the microphone is the user",
       {{"A", std::nullopt}, {"B", std::nullopt}}, a60_b10, &frames, {},
       {{"A", "You"}, {"B", std::nullopt}}},
      {"the user replaces a name it had",
       {{"A", "Ana"}, {"B", std::nullopt}}, a60_b10, &frames, {},
       {{"A", "You"}, {"B", std::nullopt}}},
      {"no levels: nobody is the user",
       {{"A", std::nullopt}, {"B", std::nullopt}}, a60_b10, nullptr, {},
       {{"A", std::nullopt}, {"B", std::nullopt}}},
      {"equal levels: nobody is the user",
       {{"A", std::nullopt}, {"B", std::nullopt}}, a60_b10, &equal_mic, {},
       {{"A", std::nullopt}, {"B", std::nullopt}}},
      {"credits 6 s and 4 s name the speaker",
       {{"A", std::nullopt}}, {{"A", 0, 20, "x"}}, nullptr, {{0, 6, "Ana"}, {10, 14, "Omar"}},
       {{"A", "Ana"}}},
      {"credits 5 s and 5 s leave it unnamed",
       {{"A", std::nullopt}}, {{"A", 0, 20, "x"}}, nullptr, {{0, 5, "Ana"}, {10, 15, "Omar"}},
       {{"A", std::nullopt}}},
      {"an interval over two speakers goes to the larger overlap only",
       {{"A", std::nullopt}, {"B", std::nullopt}}, {{"A", 0, 10, "x"}, {"B", 10, 20, "y"}}, nullptr,
       {{8, 13, "Ana"}},
       {{"A", std::nullopt}, {"B", "Ana"}}},
      {"an interval over no turn credits nobody",
       {{"A", std::nullopt}}, {{"A", 0, 10, "x"}}, nullptr, {{30, 40, "Ana"}},
       {{"A", std::nullopt}}},
      {"a speaker with a name keeps it",
       {{"A", "Omar"}}, {{"A", 0, 10, "x"}}, nullptr, {{0, 10, "Ana"}},
       {{"A", "Omar"}}},
      {"the user is not renamed by credits",
       {{"A", std::nullopt}, {"B", std::nullopt}}, a60_b10, &frames, {{0, 30, "Ana"}, {60, 70, "Omar"}},
       {{"A", "You"}, {"B", "Omar"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Naming changes the list in place, so each case works on a copy.
    std::vector<Speaker> speakers = c.speakers;
    std::optional<std::span<const TickLevels>> levels;
    // Left unset when a case has no levels, which is not the same as a list with no frames in it.
    if (c.frames) levels = std::span<const TickLevels>(*c.frames);
    recorder::name_final_speakers(speakers, c.turns, levels, c.intervals);
    EXPECT_EQ(speakers, c.named);
  }
}

TEST(SpeakersTest, FindingAddingAndTaggingSpeakers) {
  struct Case {
    std::vector<Speaker> speakers;
    const char* name;
    const char* id;
    size_t count_after;
  };
  // A new id is one above the largest number in use, so s7 leads to s8 even though s3 is free. Ids
  // that are not "s" and a number are passed over, as is s4294967296, which doesn't fit 32 bits;
  // s4294967295 still fits, and adding one must not wrap to 0. A name that differs only in case
  // finds the existing speaker and adds nobody.
  const Case cases[] = {
      {{{"s1", "You"}, {"s2", "Others"}, {"s7", std::nullopt}}, "Ana", "s8", 4},
      {{{"s1", "You"}, {"host", std::nullopt}}, "Ana", "s2", 3},
      {{{"s1", "You"}, {"s2", "ana"}}, "ANA", "s2", 2},
      {{}, "Ana", "s1", 1},
      {{{"s1", std::nullopt}, {"s4294967296", std::nullopt}, {"sx", std::nullopt}}, "Ana", "s2", 4},
      {{{"s4294967295", std::nullopt}}, "Ana", "s4294967296", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(" -> ") + c.id);
    meetings::Meeting m;
    m.speakers = c.speakers;
    EXPECT_EQ(recorder::speaker_named(m, c.name), c.id);
    ASSERT_EQ(m.speakers.size(), c.count_after);
    auto named = std::find_if(m.speakers.begin(), m.speakers.end(), [&](const Speaker& s) { return s.id == c.id; });
    // Checked with ASSERT because the next line reads through the iterator.
    ASSERT_NE(named, m.speakers.end());
    EXPECT_TRUE(named->name && meeting_library::equal_ignoring_ascii_case(*named->name, c.name));
  }

  meetings::Meeting ten;
  ten.speakers = {{"s1", "You"}, {"s2", "Others"}};
  for (int i = 0; i < 10; ++i) ten.turns.push_back({"s2", double(i), double(i + 1), "t"});
  // Index 99 lies past the ten turns and is passed over, and the repeated 3 changes nothing more.
  const std::vector<uint64_t> three_and_99 = {3, 99, 3};
  recorder::tag_turns(ten, three_and_99, "Ana");
  for (size_t i = 0; i < ten.turns.size(); ++i) EXPECT_EQ(ten.turns[i].speaker_id, i == 3 ? "s3" : "s2") << i;
  EXPECT_EQ(ten.speakers.back(), (Speaker{"s3", "Ana"}));
  // With ten turns the last index is 9, so 10 is the first one out of range.
  const std::vector<uint64_t> invalid = {10};
  recorder::tag_turns(ten, invalid, "Omar");
  EXPECT_EQ(ten.speakers.back(), (Speaker{"s4", "Omar"})) << "the speaker is added whatever the indexes";

  meetings::Meeting talk;
  // The s2 turns at 4, 5 and 6 are the latest run. The s1 turn after them is skipped, and the one
  // at 3 cuts off the earlier run at 1 and 2.
  for (const char* id : {"s1", "s2", "s2", "s1", "s2", "s2", "s2", "s1"}) talk.turns.push_back({id, 0, 1, "t"});
  EXPECT_EQ(recorder::latest_others_stretch(talk), (std::vector<uint64_t>{4, 5, 6}));
  talk.turns.pop_back();
  // Now the run reaches the end of the list, so the last index, 7, belongs to it as well.
  talk.turns.push_back({"s2", 0, 1, "t"});
  EXPECT_EQ(recorder::latest_others_stretch(talk), (std::vector<uint64_t>{4, 5, 6, 7}));
  meetings::Meeting mine;
  mine.turns = {{"s1", 0, 1, "t"}};
  EXPECT_TRUE(recorder::latest_others_stretch(mine).empty());
}

}  // namespace
