// The live people list: who is listed and how they rank, names read off the
// meeting window, and the caption's cut.
#include <gtest/gtest.h>

#include "recorder/live_people.h"

namespace {

using meetings::Speaker;
using meetings::Turn;
using recorder::live::Person;
namespace live = recorder::live;

// Each turn lasts one second, so only its end matters to the tests. Passing std::nullopt as the
// text makes a turn without words, which is not the same as an empty string.
Turn turn(const char* speaker, double end, std::optional<std::string> text = "words") {
  return Turn{speaker, end - 1, end, std::move(text)};
}

struct PeopleRow {
  // Becomes part of the gtest test name, so it may hold only letters, digits and underscores and
  // must differ from the other rows' names.
  const char* name;
  std::vector<Speaker> speakers;
  std::vector<Turn> turns;
  std::vector<std::string> seen;
  std::vector<Person> want;
};

class People : public ::testing::TestWithParam<PeopleRow> {};

// The vectors are compared element by element, so a right set of people in the wrong order fails
// too.
TEST_P(People, AreListedAndRanked) {
  const auto& r = GetParam();
  EXPECT_EQ(live::snapshot(r.speakers, r.turns, r.seen).people, r.want);
}

// The user's entry before s1 has a name or a turn: it is expected even when nobody has spoken.
const Person YOU{"s1", std::nullopt, "you", std::nullopt};

// Kind ranks before time: in the third row s2 ended last, at 30, yet comes after Zoe, who has no
// time at all. Among the named, Omar (20) precedes Ana (10), and Lee, who has no turn, follows
// them. Omar's turn has no text but still sets his time. The stock name "Others" comes out as no
// name, and such a speaker is left out until a turn exists.
INSTANTIATE_TEST_SUITE_P(
    Live, People,
    ::testing::Values(
        PeopleRow{"a_fresh_recording_lists_you_and_no_others",
                  {{"s1", std::nullopt}, {"s2", "Others"}}, {}, {}, {YOU}},
        PeopleRow{"others_once_heard",
                  {{"s1", std::nullopt}, {"s2", "Others"}, {"s3", std::nullopt}},
                  {turn("s2", 4), turn("s3", 9)},
                  {},
                  {YOU, {"s3", std::nullopt, "others", 9}, {"s2", std::nullopt, "others", 4}}},
        PeopleRow{"you_then_named_by_latest_then_seen_then_others",
                  {{"s2", "Others"}, {"s3", "Ana"}, {"s4", "Omar"}, {"s5", "Lee"}, {"s1", "Me"}},
                  {turn("s2", 30), turn("s3", 10), turn("s4", 20, std::nullopt), turn("s1", 2)},
                  {"Zoe"},
                  {{"s1", "Me", "you", 2},
                   {"s4", "Omar", "named", 20},
                   {"s3", "Ana", "named", 10},
                   {"s5", "Lee", "named", std::nullopt},
                   {std::nullopt, "Zoe", "seen", std::nullopt},
                   {"s2", std::nullopt, "others", 30}}},
        PeopleRow{"a_seen_name_a_speaker_carries_is_not_listed_again",
                  {{"s1", std::nullopt}, {"s2", "Omar"}},
                  {},
                  {"omar", "Ana"},
                  {YOU, {"s2", "Omar", "named", std::nullopt}, {std::nullopt, "Ana", "seen", std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Ana is kept from the first sighting, so "ANA" and "ana" add nothing. "Me" drops out by its true
// flag and Kim because the second argument already holds that name, which leaves Ana and Omar in
// order of first sight.
TEST(SeenNames, OnePerNameIgnoringCaseFirstFormWinsOwnLeftOut) {
  const std::vector<recorder::Sighting> sightings = {
      {"Ana", 1, false}, {"ANA", 2, false}, {"Me", 3, true}, {"Kim", 4, false}, {"ana", 5, false}, {"Omar", 6, false}};
  EXPECT_EQ(live::seen_names(sightings, {"Kim"}), (std::vector<std::string>{"Ana", "Omar"}));
}

struct CaptionRow {
  const char* name;
  std::string text;
  std::string want;
};

class CaptionCut : public ::testing::TestWithParam<CaptionRow> {};

TEST_P(CaptionCut, KeepsTheLast140Characters) { EXPECT_EQ(live::caption_text(GetParam().text), GetParam().want); }

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The ellipsis comes on top of the 140 characters. With the ten-character group, 299 remain after
// trimming and the tail starts at offset 159, a space, so 139 are kept: 13 whole groups and the
// nine letters.
INSTANTIATE_TEST_SUITE_P(
    Live, CaptionCut,
    ::testing::Values(
        CaptionRow{"short_is_trimmed", "  hello there \n", "hello there"},
        CaptionRow{"exactly_140_stays", std::string(140, 'a'), std::string(140, 'a')},
        CaptionRow{"141_without_a_space", "b" + std::string(140, 'a'), "\u2026" + std::string(140, 'a')},
        // 305 characters after trimming: the last 140 start mid-word ("defgh "), which goes.
        CaptionRow{"the_cut_word_goes", repeat("abcdefgh ", 34), "\u2026" + repeat("abcdefgh ", 14) + "abcdefgh"},
        CaptionRow{"a_tail_starting_at_a_space_loses_only_it", repeat("abcdefghi ", 30),
                   "\u2026" + repeat("abcdefghi ", 13) + "abcdefghi"},
        // Characters, not bytes: 150 two-byte letters keep 140 of them.
        CaptionRow{"counts_characters", repeat("\u00e9", 150), "\u2026" + repeat("\u00e9", 140)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Caption, IsTheLatestTurnWithWordsAndNamesOnlyNamedSpeakers) {
  const std::vector<Speaker> speakers = {{"s1", "Me"}, {"s2", "Others"}, {"s3", "Ana"}};
  struct Row {
    std::vector<Turn> turns;
    std::optional<live::Caption> want;
  };
  // In the first row the blank turn at 6 and the textless one at 7 are passed over, so the caption
  // falls back to Ana's at 5. An id missing from the speakers, s9, counts as "others", and with no
  // words anywhere there is no caption.
  const std::vector<Row> rows = {
      {{turn("s3", 5, "hi"), turn("s1", 6, "   "), turn("s2", 7, std::nullopt)}, live::Caption{"s3", "Ana", "named", "hi", 5}},
      {{turn("s1", 6, " me ")}, live::Caption{"s1", std::nullopt, "you", "me", 6}},
      {{turn("s2", 6, "them")}, live::Caption{"s2", std::nullopt, "others", "them", 6}},
      {{turn("s9", 6, "who")}, live::Caption{"s9", std::nullopt, "others", "who", 6}},
      {{turn("s1", 6, "")}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(live::snapshot(speakers, r.turns, {}).caption, r.want);
}

// Comparing the dumped text, not parsed JSON, pins the key order, and shows that absent values are
// written as null instead of being dropped.
TEST(LiveJson, KeepsItsKeysInOrder) {
  live::Snapshot s{{{std::nullopt, "Ana", "seen", std::nullopt}}, live::Caption{"s1", std::nullopt, "you", "hi", 2.5}};
  EXPECT_EQ(live::to_json(s).dump(),
            R"({"people":[{"speakerId":null,"name":"Ana","kind":"seen","lastSpoke":null}],)"
            R"("caption":{"speakerId":"s1","name":null,"kind":"you","text":"hi","end":2.5}})");
}

}  // namespace
