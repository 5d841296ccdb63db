// Name clues: the leading-name and word-search rules as tables, and whole
// transcripts scored into guesses and names heard.
#include "meeting_notes/name_clues.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace clues = meeting_notes::name_clues;
using meetings::Meeting;
using meetings::SpeakerGuess;
using meetings::Turn;

// leading_name collects capitalised words from the start of the text. A first word that fails
// gives no name at all, while a later one only ends the name: "Sorry Tom" yields nothing, "Tom
// Sorry" yields "Tom". A capital after a word's first letter also fails it, which is why "ANA",
// "McKay" and "Jean-Luc" are refused and "Anne-marie" is accepted.
TEST(NameClues, LeadingName) {
  struct Row {
    const char* text;
    std::optional<std::string> name;
  };
  const Row rows[] = {
      {"Ana Lopez and her colleagues", "Ana Lopez"},
      {"Ana, from sales", "Ana"},
      {"ANA", std::nullopt},
      {"McKay", std::nullopt},
      {"Anne-marie", "Anne-marie"},
      {"Jean-Luc", std::nullopt},
      {"O'brien Smith", "O'brien Smith"},
      {"\"Ana\" Lopez", "Ana Lopez"},       // quotes are not part of the words
      {"Sorry Tom", std::nullopt},           // a stop word ends the scan at once
      {"Tom Sorry", "Tom"},
      {"Tom sorry", "Tom"},
      {"A Tom", std::nullopt},               // too short
      {"  Élodie   Dupont  ", "Élodie Dupont"},
      {"Ω", std::nullopt},
      {"Ωmega", "Ωmega"},
      {"ẞtraße", "ẞtraße"},                 // Unicode case properties, not ASCII
      {"...", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    // The comparison is between optionals, so an empty string returned for "..." would fail: no
    // name and an empty name are different results.
    EXPECT_EQ(clues::leading_name(row.text), row.name) << row.text;
  }
}

// The phrases carry their own trailing space, which closes the match on the right, so "this isn't"
// fails. On the left the character before the match must not be a letter. Positions count bytes:
// the dash takes three in UTF-8, hence 3 and not 1.
TEST(NameClues, FindWord) {
  struct Row {
    const char* text;
    const char* phrase;
    std::optional<std::size_t> pos;
  };
  const Row rows[] = {
      {"this is tom", "this is ", 0},
      {"so this is tom", "this is ", 3},
      {"fathis is tom", "this is ", std::nullopt},  // inside a word
      {"xthis is this is tom", "this is ", 9},       // the second occurrence
      {"éthis is tom", "this is ", std::nullopt},    // é is a letter too
      {"—this is tom", "this is ", 3},               // a dash is not
      {"this isn't", "this is ", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(clues::find_word(row.text, row.phrase), row.pos) << row.text;
  }
}

// The default is two unnamed speakers, because a guess needs a speaker without a name and a
// meeting with one speaker yields only names heard. The numbers in each turn are its start and end
// in seconds, which decide whether a reply comes soon enough to count.
Meeting meeting_of(std::vector<Turn> turns, std::vector<meetings::Speaker> speakers = {
                                                {"s1", std::nullopt}, {"s2", std::nullopt}}) {
  Meeting m;
  m.speakers = std::move(speakers);
  m.turns = std::move(turns);
  return m;
}

// An introduction is enough for a guess on its own, while being addressed by name has to happen
// twice. Guesses are expected in order of speaker id and names in the order they were heard, so
// the "name and here" row lists s1 first in one and Tom first in the other.
TEST(NameClues, Transcripts) {
  using Names = std::vector<std::string>;
  using Guesses = std::vector<SpeakerGuess>;
  struct Row {
    const char* what;
    Meeting meeting;
    Guesses guesses;
    Names heard;
  };
  // The last number of a guess is a turn index, and for an addressed clue it is the responder's
  // turn. In the Maria row the evidence is the text of turn 0, but the index is 2: the blank turn
  // 1 is passed over and s2 answers at 20 s, 19 s after the thanks ended. A reply at 46 s, 45 s
  // after the end, is too late.
  const std::vector<Row> rows = {
      {"introduction scores 2",
       meeting_of({{"s2", 0, 1, "Morning."}, {"s1", 1, 5, "  Hi everyone, my name is Lena Ortiz. "}}),
       {{"s1", "Lena Ortiz", "Hi everyone, my name is Lena Ortiz.", 1}},
       {"Lena Ortiz"}},
      {"no capital, stop word", meeting_of({{"s1", 0, 1, "I'm going to share my screen"}, {"s1", 1, 2, "I'm Sorry"}}),
       {}, {}},
      {"this is behind more than 3 words",
       meeting_of({{"s1", 0, 1, "So as I said last week this is Tom"}}), {}, {}},
      {"this is near the start", meeting_of({{"s1", 0, 1, "Okay so this is Tom"}}),
       {{"s1", "Tom", "Okay so this is Tom", 0}}, {"Tom"}},
      {"name and here", meeting_of({{"s2", 0, 1, "Tom here, can you hear me?"}, {"s1", 0, 1, "Ana Lopez, here"}}),
       {{"s1", "Ana Lopez", "Ana Lopez, here", 1}, {"s2", "Tom", "Tom here, can you hear me?", 0}},
       {"Tom", "Ana Lopez"}},
      {"one addressed clue is not enough",
       meeting_of({{"s1", 0, 1, "Thanks, Maria."}, {"s2", 20, 25, "Sure."}}), {}, {"Maria"}},
      {"two addressed clues make a guess with the first clue's evidence",
       meeting_of({{"s1", 0, 1, "Thanks, Maria."},
                   {"s1", 1, 2, "   "},
                   {"s2", 20, 25, "Sure."},
                   {"s1", 25, 26, "Maria, your thoughts?"},
                   {"s2", 30, 31, "Yes."}}),
       {{"s2", "Maria", "Thanks, Maria.", 2}}, {"Maria"}},
      {"no responder within 30 s and no prefix",
       meeting_of({{"s1", 0, 1, "Maria, your thoughts?"}, {"s2", 46, 50, "Yes."}}), {}, {}},
      {"no responder but a prefix", meeting_of({{"s1", 0, 1, "thanks, Maria."}, {"s2", 46, 50, "Yes."}}),
       {}, {"Maria"}},
      {"one speaker: names only",
       meeting_of({{"s1", 0, 1, "My name is Lena."}}, {{"s1", std::nullopt}}), {}, {"Lena"}},
      {"a taken name, ignoring ASCII case",
       meeting_of({{"s2", 0, 1, "my name is Maria"}}, {{"s1", "maria"}, {"s2", std::nullopt}}), {},
       {"Maria"}},
      {"one name for two speakers goes to the first id by bytes",
       meeting_of({{"s2", 0, 1, "I am Tom"}, {"s10", 1, 2, "I am Tom"}},
                  {{"s2", std::nullopt}, {"s10", std::nullopt}}),
       {{"s10", "Tom", "I am Tom", 1}}, {"Tom"}},
      {"a capital hyphenated part fails, a lower one passes",
       meeting_of({{"s1", 0, 1, "my name is Jean-Luc"}, {"s2", 1, 2, "my name is Anne-marie"}}),
       {{"s2", "Anne-marie", "my name is Anne-marie", 1}}, {"Anne-marie"}},
      // Lower-casing "İ" takes three bytes for two: positions in the lower-cased
      // text would point one byte past the name in the line as written.
      {"positions stay in the line as written",
       meeting_of({{"s1", 0, 1, "İ my name is Zoë"}, {"s2", 1, 2, "İİ this is Ömer"}}),
       {{"s1", "Zoë", "İ my name is Zoë", 0}, {"s2", "Ömer", "İİ this is Ömer", 1}}, {"Zoë", "Ömer"}},
      {"heard once, clues add up",
       meeting_of({{"s1", 0, 1, "I'm Ana"}, {"s1", 1, 2, "It’s Ana"}}),
       {{"s1", "Ana", "I'm Ana", 0}}, {"Ana"}},
  };
  for (const Row& row : rows) {
    const auto found = clues::find(row.meeting);
    EXPECT_EQ(found.guesses, row.guesses) << row.what;
    // Checked apart from the guesses, since a name can be heard without being given to a speaker,
    // as when Maria is thanked only once.
    EXPECT_EQ(found.names_heard, row.heard) << row.what;
  }
}

TEST(NameClues, EvidenceIsTheFirst120Characters) {
  // The opening is 15 characters but 16 bytes, and the loop adds two bytes a time up to 400, so
  // the line has 207 characters, well past the limit.
  std::string line = "My name is Zoë ";
  while (line.size() < 400) line += "ü";
  const auto found = clues::find(meeting_of({{"s1", 0, 1, line}}));
  ASSERT_EQ(found.guesses.size(), 1u);
  // 15 characters and 105 of "ü" make 120. A limit counted in bytes would keep only 52 of them.
  EXPECT_EQ(found.guesses[0].evidence, "My name is Zoë " + [] {
              std::string s;
              for (int i = 0; i < 105; ++i) s += "ü";
              return s;
            }());
}

}  // namespace
