// Cleaning of meeting notes: speaker tokens as a table, then the title, the
// caps and reference repair, and the rebuilt speaker guesses.
#include "meeting_notes/normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using meetings::Meeting;
using meetings::Point;
using meetings::Speaker;
using meetings::SpeakerGuess;
using meetings::Summary;
using meetings::Topic;

// With resolve set, a token becomes the speaker's name. Without it, or when the speaker is unnamed
// or unknown, the token goes together with a "Speaker" or "speaker" before it. Then whitespace is
// folded, spaces before punctuation are dropped and the first letter is raised, so "Speaker {s2}
// agreed" ends as "Agreed".
TEST(NotesNormalize, SpeakerTokens) {
  // The id s01 stands beside s1 to show that ids are compared as text: read as numbers they would
  // be the same speaker, and "{s01} and {s1}" could not give "Bo and".
  const std::vector<Speaker> speakers = {{"s1", std::nullopt}, {"s2", "Alice"}, {"s01", "Bo"}};
  struct Row {
    const char* text;
    bool resolve;
    const char* out;
  };
  // Only braces directly around "s" and digits form a token, so "{s}", "{ s1 }" and "{s1x}" stay
  // as written. In "{{s2}}" the inner pair is replaced and the outer braces remain.
  const Row rows[] = {
      {"Speaker {s2} agreed", true, "Speaker Alice agreed"},
      {"Speaker {s2} agreed", false, "Agreed"},
      {"Thanks to Speaker {s1} , who joined late .", true, "Thanks to, who joined late."},
      {"thanks to speaker {s3} now", true, "Thanks to now"},  // no such speaker
      {"SPEAKER {s1} left", true, "SPEAKER left"},             // only the two spellings go
      {"{s} {sx} { s1 } {s1x}", true, "{s} {sx} { s1 } {s1x}"},
      {"{s01} and {s1}", true, "Bo and"},
      {"{{s2}}", true, "{Alice}"},
      {"a {b {s2}", true, "A {b Alice"},
      {"speaker {x}speaker {s1}", true, "Speaker {x}"},  // the brace is a stop
      {"  line\none\u00A0\u3000two  ", true, "Line one two"},
      {"ßig {s2}", true, "SSig Alice"},
      {"", true, ""},
      {"{s1}", true, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(meeting_notes::without_tokens(row.text, speakers, row.resolve), row.out) << row.text;
  }
}

Meeting meeting_with(std::vector<Speaker> speakers, std::size_t turns = 10) {
  Meeting m;
  m.engine = "cloud";
  m.speakers = std::move(speakers);
  for (std::size_t i = 0; i < turns; ++i) {
    // Turn 7 has no text at all, which makes 7 an invalid reference although it is within range.
    m.turns.push_back({"s1", double(i), double(i) + 1, i == 7 ? std::nullopt : std::optional<std::string>("ok")});
  }
  if (turns > 3) m.turns[3].text = "";  // empty but transcribed: still a valid reference
  return m;
}

// A title has its tokens resolved even when the speakers are named, unlike the overview and topic
// points in the next test. Quotes and spaces around it are stripped repeatedly, in whatever order
// they are mixed.
TEST(NotesNormalize, Title) {
  struct Row {
    std::vector<Speaker> speakers;
    std::string title;
    std::string out;
  };
  // One title in ASCII and one in two-byte letters tell a limit in characters from one in bytes:
  // 80 bytes would keep only 40 of the "É".
  const std::string hundred(100, 'X');
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "É";
  const Row rows[] = {
      {{{"s1", "Ana"}, {"s2", "Marta"}}, "\u201CQ3 {s2} planning\u201D", "Q3 Marta planning"},
      {{{"s1", "Ana"}, {"s2", std::nullopt}}, "\u201CQ3 {s2} planning\u201D", "Q3 planning"},
      {{}, " \"\u201D\"Budget\"\u201C ", "Budget"},
      {{}, hundred, hundred.substr(0, 80)},
      {{}, wide, wide.substr(0, 160)},  // 80 characters, 160 bytes
  };
  for (const Row& row : rows) {
    Summary s;
    s.title = row.title;
    EXPECT_EQ(meeting_notes::normalize(s, meeting_with(row.speakers)).title, row.out) << row.title;
  }
}

// The same summary is normalized twice, and the meetings differ only in whether the lone speaker
// has a name. With a name the checked texts stay untouched, double spaces included. Without one
// the tokens are removed and the text is tidied.
TEST(NotesNormalize, TokensStayWhereSpeakersAreDistinct) {
  Summary s;
  s.overview = "{s1}  said  hi";
  s.highlights = {{"{s1} said", {}}};
  s.action_items = {{"Send {s1} the deck", "{s1}", "{s1} friday", {}, false}};
  s.topics = {{"{s1} plan", {"  {s1} spoke  "}, {}}};
  s.speaker_guesses = {{"s1", "Ana", "", std::nullopt}};

  const auto named = meeting_notes::normalize(s, meeting_with({{"s1", "Ana"}}));
  EXPECT_EQ(named.overview, "{s1}  said  hi");
  EXPECT_EQ(named.topics[0].points[0], "  {s1} spoke  ");

  const auto unnamed = meeting_notes::normalize(s, meeting_with({{"s1", std::nullopt}}));
  EXPECT_EQ(unnamed.overview, "Said hi");
  EXPECT_EQ(unnamed.highlights[0].text, "Said");
  EXPECT_EQ(unnamed.action_items[0].task, "Send the deck");
  EXPECT_EQ(unnamed.action_items[0].owner, "");
  // The due text is not cleaned: its token stays while the task and the owner beside it lose
  // theirs.
  EXPECT_EQ(unnamed.action_items[0].due, "{s1} friday");
  EXPECT_EQ(unnamed.topics[0].title, "Plan");
  EXPECT_EQ(unnamed.topics[0].points[0], "Spoke");
  EXPECT_TRUE(unnamed.speaker_guesses.empty());
}

// Blank entries must go before the cap is applied. Every sixth highlight is blank, so the
// sixteenth one kept is h19; capping first would leave 13 of them.
TEST(NotesNormalize, ListsAreCappedAndReferencesRepaired) {
  Summary s;
  for (int i = 0; i < 30; ++i) {
    s.highlights.push_back({i % 6 == 0 ? " \n" : "h" + std::to_string(i), {4, 4, 99, 2, 7, 1}});
    s.decisions.push_back({"d", {3, 3}});
    s.open_questions.push_back({"q", {}});
    s.action_items.push_back({i == 0 ? "" : "t", "", "", {10, 9, 0, 5}, false});
  }
  for (int i = 0; i < 45; ++i) s.topics.push_back({"t", {"p"}, {}});
  s.topics.insert(s.topics.begin(), Topic{"blank points", {" ", ""}, {}});
  s.topics.insert(s.topics.begin(), Topic{" ", {"p"}, {}});
  // Index 2 is the first ordinary topic, because the two insertions above put the blank title at 0
  // and the blank points at 1. Both of those are dropped, which makes this topic the front of the
  // result.
  s.topics[2].points.assign(50, "p");
  s.topics[2].points.insert(s.topics[2].points.begin() + 1, "\t");

  const auto out = meeting_notes::normalize(s, meeting_with({{"s1", "Ana"}, {"s2", "Bo"}}));
  ASSERT_EQ(out.highlights.size(), 16u);
  EXPECT_EQ(out.highlights.front().text, "h1");
  EXPECT_EQ(out.highlights.back().text, "h19");
  // From 4, 4, 99, 2, 7, 1 the repeated 4, the out-of-range 99 and the untranscribed 7 are
  // removed. The rest keep their order and are not sorted.
  EXPECT_EQ(out.highlights.front().refs, (std::vector<uint64_t>{4, 2, 1}));
  EXPECT_EQ(out.decisions.size(), 12u);
  EXPECT_EQ(out.decisions.front().refs, (std::vector<uint64_t>{3}));
  EXPECT_EQ(out.open_questions.size(), 10u);
  ASSERT_EQ(out.action_items.size(), 20u);
  EXPECT_EQ(out.action_items.front().refs, (std::vector<uint64_t>{9, 0, 5}));
  ASSERT_EQ(out.topics.size(), 40u);
  // There were 51 points including the tab, so only the blank one is gone.
  EXPECT_EQ(out.topics.front().points.size(), 50u);
}

TEST(NotesNormalize, SpeakerGuesses) {
  using Guesses = std::vector<SpeakerGuess>;
  auto with = [](std::vector<Speaker> speakers, std::string engine, std::vector<meetings::Turn> turns) {
    Meeting m;
    m.speakers = std::move(speakers);
    m.engine = std::move(engine);
    m.turns = std::move(turns);
    return m;
  };
  const std::vector<Speaker> three = {{"s1", "Lee"}, {"s2", std::nullopt}, {"s3", std::nullopt}};
  struct Row {
    const char* what;
    Meeting meeting;
    Guesses model;
    Guesses out;
  };
  // The lone speaker introduces herself as Lena and the model says Bob, yet the channel's name
  // wins over both.
  Meeting link = with({{"s1", std::nullopt}}, "cloud", {{"s1", 0, 1, "My name is Lena."}});
  link.source_channel = "Acme Talks";
  // Copied after the channel is set, so the engine is the only difference between the two
  // meetings.
  Meeting local_link = link;
  local_link.engine = "local";
  // Guesses are taken in order, and a refused one uses up neither its speaker nor its name. In the
  // third row Eve fails because s2 already has Ana, and ANA fails as the same name in another
  // case, but s3 is still free for Kim. Kim's turn 5 does not exist in a meeting of one turn, so
  // the guess stays and loses its reference.
  const std::vector<Row> rows = {
      {"the channel names a lone speaker", link, {{"s1", "Bob", "x", 0}},
       {{"s1", "Acme Talks", "", std::nullopt}}},
      {"not on a transcript made here", local_link, {}, {}},
      {"one per speaker, one per name, unnamed speakers only",
       with(three, "cloud", {{"s2", 0, 1, "hi"}}),
       {{"s2", "Ana", "e1", 0}, {"s2", "Eve", "e2", 0}, {"s3", "ANA", "e3", 0}, {"s1", "Lee", "", 0},
        {"s9", "Zed", "", 0}, {"s3", " {Kim} ", "e4", 5}},
       {{"s2", "Ana", "e1", 0}, {"s3", "Kim", "e4", std::nullopt}}},
      {"a blank name uses up nothing", with(three, "cloud", {}),
       {{"{s2}", " ", "", std::nullopt}, {"{s2}", "Ana", "", std::nullopt}},
       {{"s2", "Ana", "", std::nullopt}}},
      {"clue guesses come after the model's",
       with(three, "cloud", {{"s2", 0, 1, "I'm Tom"}, {"s3", 1, 2, "I'm Ann"}}),
       {{"s3", "Tom", "", std::nullopt}},
       {{"s3", "Tom", "", std::nullopt}}},
      {"no guess survives a local transcript", with(three, "local", {{"s2", 0, 1, "I'm Tom"}}),
       {{"s2", "Ana", "", std::nullopt}}, {}},
  };
  for (const Row& row : rows) {
    Summary s;
    s.speaker_guesses = row.model;
    EXPECT_EQ(meeting_notes::normalize(s, row.meeting).speaker_guesses, row.out) << row.what;
  }
}

// The model's own list is discarded, as the meeting without turns shows. Names are then collected
// from the turns, at most 20 of them.
TEST(NotesNormalize, NamesHeardComeFromTheTranscript) {
  Meeting m = meeting_with({{"s1", "Ana"}}, 0);
  Summary s;
  s.names_heard = {"Model Name"};
  EXPECT_TRUE(meeting_notes::normalize(s, m).names_heard.empty());

  std::string long_name = "Z";
  for (int i = 0; i < 60; ++i) long_name += "é";  // 61 characters
  // This name is one character over the accepted length. It is spoken first, so finding Abby at
  // the front shows that it is dropped whole, neither shortened nor given a place among the 20.
  m.turns.push_back({"s1", 0, 1, "my name is " + long_name});
  const std::string names = "Abby Bea Cal Dot Eve Fay Gus Hal Ivy Jo Kit Lu Mo Ned Oz Pia Quin Ray Sal Ty Uma Val";
  std::size_t at = 0;
  while (at < names.size()) {
    // After the last name find returns npos. The min turns that into the string's length, so the
    // final name is still added and the next start lies past the end, which stops the loop.
    const std::size_t end = std::min(names.find(' ', at), names.size());
    m.turns.push_back({"s1", 0, 1, "I am " + names.substr(at, end - at)});
    at = end + 1;
  }
  const auto heard = meeting_notes::normalize(s, m).names_heard;
  ASSERT_EQ(heard.size(), 20u);
  EXPECT_EQ(heard.front(), "Abby");
  EXPECT_EQ(heard.back(), "Ty");
}

}  // namespace
