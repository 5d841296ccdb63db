/*
 * Exercises spoken triggers that are replaced by stored expansions, either directly with `expand`
 * or in two stages. In the two-stage path `protect` puts placeholders in the text, something else
 * may rewrite it, and `restore` swaps the expansions back in or refuses if a placeholder was lost,
 * added or damaged. A randomized test ties the paths together by requiring an unmodified round
 * trip to equal direct expansion. The remaining tests cover loading the cues from the settings and
 * skipping that load for blank text.
 */
#include "text/spoken_snippets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/captured_stderr.h"

namespace {

namespace cues = text::spoken_snippets;
using Cues = std::vector<cues::SpokenSnippetEntry>;

// ---------------------------------------------------------------------------

TEST(CueExpansion, EachRowExpandsAsExpected) {
  // The expected text is compared byte for byte, so whatever surrounds a match must come through
  // unchanged.
  struct Row {
    const char* name;
    std::string text;
    Cues cues;
    std::string want;
  };
  const Row rows[] = {
      {"empty_text", "", {{"x", "y"}}, ""},
      {"trigger_period_dropped_case_ignored",
       "Send it to My ADDRESS.",
       {{"my address.", "1 Main St"}},
       "Send it to 1 Main St."},
      {"whole_words_only",
       "email-address, addresses, address_book, readdress, address's, address\u2019s, address2, "
       "(address)",
       {{"address", "X"}},
       "email-X, addresses, address_book, readdress, address's, address\u2019s, address2, (X)"},
      {"longest_trigger_wins", "my email is", {{"my", "M"}, {"my email", "E"}}, "E is"},
      {"matches_never_overlap",
       "new york city",
       {{"new york", "NY"}, {"york city", "YC"}},
       "NY city"},
      {"first_of_equal_triggers_wins", "sig", {{"SIG  ", "A"}, {"sig!", "B"}}, "A"},
      {"blank_expansion_claims_nothing", "sig", {{"sig", " \n"}, {"sig", "B"}}, "B"},
      {"expansion_not_expanded_again", "a1 a2", {{"a1", "b1 a2"}, {"a2", "Z"}}, "b1 a2 Z"},
      {"expansion_trimmed_otherwise_as_stored", "sig", {{"sig", "  Best,\nAnn  "}}, "Best,\nAnn"},
      {"unicode_letters_and_case",
       "\u00C9T\u00C9 et \u041F\u0440\u0438\u0432\u0435\u0442",
       {{"\u00E9t\u00E9", "summer"}, {"\u043F\u0440\u0438\u0432\u0435\u0442", "hi"}},
       "summer et hi"},
      {"dotted_capital_i_lowers_to_two_characters",
       "\u0130STANBUL! istanbul",
       {{"\u0130stanbul", "IST"}},
       "IST! istanbul"},
      {"leading_punctuation_is_part_of_the_trigger",
       "a #tag b #tagged (c)(c)",
       {{"#tag", "T"}, {"(c)", "\u00A9"}},
       "a T b #tagged \u00A9\u00A9"},
      {"trigger_of_punctuation_only_is_ignored", "x . y", {{" . ", "Y"}}, "x . y"},
      {"malformed_utf8_kept_byte_for_byte",
       "a\xff sig \xe2\x82",
       {{"sig", "S"}},
       "a\xff S \xe2\x82"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(cues::expand(row.text, row.cues), row.want);
  }
}

// ---------------------------------------------------------------------------

const std::string kBase = "__SORVANE_SNIPPET_";

TEST(CueProtection, EachRowProtectsAsExpected) {
  struct Row {
    const char* name;
    std::string text;
    Cues cues;
    std::string sentinel;
    std::string protected_text;
    // Pairs of placeholder and trimmed expansion, one for each cue that was actually spoken.
    std::vector<std::pair<std::string, std::string>> placeholders;
  };
  // A placeholder is the sentinel, the cue's index and two closing underscores.
  const std::string s0 = kBase + "0__";
  const std::string s1 = kBase + "1__";
  // Cue "a" has a blank expansion and takes no index, so "b" gets 0 and "c" gets 1. A trigger
  // spoken twice reuses one placeholder and is listed once. In the growing rows, the text holds
  // the base plus two more underscores, so adding one or two would still collide and three is the
  // first length that doesn't; the expansion holds just the base, so one is enough.
  const Row rows[] = {
      {"indexes_count_only_cues_with_text",
       "a b c",
       {{"a", " "}, {"b", " B "}, {"c", "C"}},
       kBase,
       "a " + s0 + " " + s1,
       {{s0, "B"}, {s1, "C"}}},
      {"cue_not_spoken_leaves_no_pair", "b", {{"b", "B"}, {"c", "C"}}, kBase, s0, {{s0, "B"}}},
      {"trigger_spoken_twice",
       "b and B.",
       {{"b", "Bee"}},
       kBase,
       s0 + " and " + s0 + ".",
       {{s0, "Bee"}}},
      {"sentinel_grows_past_the_text",
       "x __SORVANE_SNIPPET___y b",
       {{"b", "B"}},
       kBase + "___",
       "x __SORVANE_SNIPPET___y " + kBase + "___0__",
       {{kBase + "___0__", "B"}}},
      {"sentinel_grows_past_an_expansion",
       "b",
       {{"b", "see __SORVANE_SNIPPET_ here"}},
       kBase + "_",
       kBase + "_0__",
       {{kBase + "_0__", "see __SORVANE_SNIPPET_ here"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto p = cues::protect(row.text, row.cues);
    EXPECT_EQ(p.sentinel, row.sentinel);
    EXPECT_EQ(p.protected_text, row.protected_text);
    EXPECT_EQ(p.placeholders, row.placeholders);
  }
}

TEST(CueProtection, RestoreAcceptsMovedPlaceholdersAndRefusesDamagedOnes) {
  // "b" is spoken twice and "c" once, so a rewrite has to contain the first placeholder exactly
  // twice and the second exactly once.
  const auto p = cues::protect("b and c and b", {{"b", "Bee"}, {"c", "Sea"}});
  const std::string p0 = kBase + "0__";
  const std::string p1 = kBase + "1__";
  ASSERT_EQ(p.protected_text, p0 + " and " + p1 + " and " + p0);

  struct Row {
    const char* name;
    std::string rewritten;
    std::optional<std::string> want;
  };
  // Order and surrounding words are free; the counts are not. A cut, split or unknown placeholder
  // also leaves a piece of the sentinel behind, and then the whole restore is refused with no
  // partly filled text returned.
  const Row rows[] = {
      {"unchanged", p.protected_text, "Bee and Sea and Bee"},
      {"reordered_and_reworded", p1 + ", then " + p0 + " twice: " + p0 + "!",
       "Sea, then Bee twice: Bee!"},
      {"one_of_two_equal_dropped", p0 + " and " + p1, std::nullopt},
      {"one_added", p0 + p0 + " " + p1 + " " + p0, std::nullopt},
      {"last_underscore_cut", p0 + " and " + p1 + " and " + p0.substr(0, p0.size() - 1),
       std::nullopt},
      {"unknown_placeholder_added", p.protected_text + " " + kBase + "7__", std::nullopt},
      {"placeholder_split", p0 + " and " + p1 + " and " + kBase + " 0__", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(p.restore(row.rewritten), row.want);
  }
}

// For random texts and cue lists: restoring the untouched protected text gives
// exactly the plain expansion, and losing or adding a placeholder is refused.
TEST(CueProtection, RestoringTheProtectedTextEqualsExpansion) {
  // Pairs that differ only in case, words with apostrophes and pieces of the sentinel itself, so
  // that random joins run into the matching and collision rules.
  const std::vector<std::string> words = {"my",
                                          "address",
                                          "My",
                                          "ADDRESS",
                                          "new",
                                          "york",
                                          "city",
                                          "sig",
                                          "\u00E9t\u00E9",
                                          "\u00C9T\u00C9",
                                          "email",
                                          "a1",
                                          "#tag",
                                          "don't",
                                          "it\u2019s",
                                          "(c)",
                                          "__SORVANE_SNIPPET_",
                                          "SNIPPET_0__",
                                          "x"};
  // The empty separator and the underscore and apostrophe join words into ones that must not
  // match, while the others leave a border between them.
  const std::vector<std::string> separators = {" ",  ", ", ".", "-",      "_", "'", "\n",
                                               "  ", "(",  ")", "\u00A0", "",  "!"};
  const std::vector<std::string> endings = {"", ".", " !", "?  ", " "};
  // Blank expansions must claim nothing, "my address" and "sig" can be triggers themselves and
  // must not expand again, and the sentinel-like ones force the sentinel to grow.
  const std::vector<std::string> expansions = {
      "",    "  ", "X", " Y ", "my address", "__SORVANE_SNIPPET_0__", "__SORVANE_SNIPPET___",
      "Z z", "sig"};
  // A fixed seed, so a failing round comes back on the next run of the same build.
  std::mt19937 rng(20240611);
  const auto pick = [&](const std::vector<std::string>& from) {
    // The lists must not be empty, since `size() - 1` would wrap around to a huge index.
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  const auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; };

  for (int round = 0; round < 3000; ++round) {
    Cues list;
    // Zero cues is a valid draw and checks that the text then passes through untouched.
    const int cue_count = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int c = 0; c < cue_count; ++c) {
      std::string trigger = pick(words);
      if (coin()) trigger += " " + pick(words);
      list.push_back({trigger + pick(endings), pick(expansions) + (coin() ? "" : pick(words))});
    }
    std::string text;
    const int tokens = std::uniform_int_distribution<int>(0, 24)(rng);
    for (int t = 0; t < tokens; ++t) text += coin() ? pick(words) : pick(separators);

    // The trace prints the text and the cues of a failing round, enough to copy it into a table
    // row.
    std::string trace = "text: \"" + text + "\" cues:";
    for (const auto& cue : list) trace += " [\"" + cue.trigger + "\" -> \"" + cue.expansion + "\"]";
    SCOPED_TRACE(trace);

    const auto p = cues::protect(text, list);
    // If the sentinel were already in the text, `restore` couldn't tell a placeholder from the
    // person's own words.
    ASSERT_EQ(text.find(p.sentinel), std::string::npos);
    const auto restored = p.restore(p.protected_text);
    ASSERT_TRUE(restored.has_value());
    ASSERT_EQ(*restored, cues::expand(text, list));

    // The list is empty when no cue was spoken, and `front()` needs an entry.
    if (!p.placeholders.empty()) {
      const std::string& placeholder = p.placeholders.front().first;
      std::string dropped = p.protected_text;
      // A pair exists only for a spoken cue, so the search finds it; otherwise `erase` would throw
      // on the position. Removing one occurrence is enough for a refusal, even if others remain.
      dropped.erase(dropped.find(placeholder), placeholder.size());
      ASSERT_FALSE(p.restore(dropped).has_value());
      ASSERT_FALSE(p.restore(p.protected_text + " " + placeholder).has_value());
    }
  }
}

// ---------------------------------------------------------------------------

TEST(StoredCues, MalformedElementsAreSkippedWithALogLine) {
  struct Row {
    const char* name;
    const char* stored;  // JSON; "" means the key is missing
    Cues want;
    int skipped_lines;
  };
  // A stored value that isn't a list costs one line in total, a bad element one line each. The
  // last row has four: an object without an expansion, a number, a string and an empty list. The
  // trigger " a " is loaded with its spaces, as trimming is left to the matching.
  const Row rows[] = {
      {"missing_key", "", {}, 0},
      {"not_a_list", "\"my address\"", {}, 1},
      {"other_members_ignored",
       R"([{"id":"1","updatedAt":"t","trigger":" a ","expansion":"b"}])",
       {{" a ", "b"}},
       0},
      {"null_trigger_skipped",
       R"([{"trigger":null,"expansion":"b"},{"trigger":"c","expansion":"d"}])",
       {{"c", "d"}},
       1},
      {"odd_elements_skipped",
       R"([{"trigger":"a"},5,"s",{"trigger":"c","expansion":"d"},[]])",
       {{"c", "d"}},
       4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string stored = row.stored;
    const text::SettingsReader read = [&](std::string_view key) -> std::optional<nlohmann::json> {
      // An empty `stored` plays the missing key, which gives an empty list and no log line.
      if (key != "spokenSnippets" || stored.empty()) return std::nullopt;
      return nlohmann::json::parse(stored);
    };
    // Capturing has to start before the load to see its log lines.
    testkit::CapturedStderr err;
    const Cues got = cues::load_spoken_snippets(read);
    const std::string log = err.text();
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(got.size(), row.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].trigger, row.want[i].trigger);
      EXPECT_EQ(got[i].expansion, row.want[i].expansion);
    }
    int lines = 0;
    // Counts the tag each skip line carries, moving one past every hit so that none is counted
    // twice.
    for (std::size_t pos = log.find("] [Cues] "); pos != std::string::npos;
         pos = log.find("] [Cues] ", pos + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, row.skipped_lines) << log;
  }
}

TEST(StoredCues, BlankTextIsReturnedWithoutReadingTheSettings) {
  // Counts calls to the reader, which is the only way to see from outside whether the settings
  // were touched.
  int reads = 0;
  const text::SettingsReader read = [&](std::string_view) -> std::optional<nlohmann::json> {
    ++reads;
    return nlohmann::json::parse(R"([{"trigger":"my address","expansion":"1 Main St"}])");
  };
  // Blank text comes back with its own whitespace, neither trimmed nor emptied.
  EXPECT_EQ(cues::expand_with_stored_snippets(read, " \n\t"), " \n\t");
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(cues::expand_with_stored_snippets(read, " send it to my address "),
            " send it to 1 Main St ");
  // One read over both calls: none for the blank text and a single one for the text that was
  // expanded.
  EXPECT_EQ(reads, 1);
}

}  // namespace
