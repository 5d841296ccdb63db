/*
 * Runs stored dictionary JSON through the loader and checks which entries survive, in what order,
 * and how many are logged as skipped. Each table row feeds its two JSON strings to the loader
 * through a settings reader that parses them on request, while stderr is captured to count the log
 * lines. A last test skips the reader, passing parsed values straight in, and checks whole entries
 * and the form made for the cleanup step.
 */
#include "text/personal_dictionary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/captured_stderr.h"

namespace {

namespace style = text::dictation_style;
using nlohmann::json;

// "word" or "word~spoken" per kept entry, in order.
std::vector<std::string> outline(const std::vector<style::PersonalDictionaryEntry>& entries) {
  // Ids and times are left out, so rows compare only wording and order. A spoken form that is
  // absent adds no "~".
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.word + (e.spoken_as ? "~" + *e.spoken_as : ""));
  return out;
}

TEST(PersonalDictionaryOrder, EachStoredListComesBackInThisOrder) {
  struct Row {
    const char* name;
    const char* dictionary;  // JSON; "" means the key is missing
    const char* remembered;  // JSON; "" means the key is missing
    std::vector<std::string> want;
    int skipped_lines;
  };
  // Matching ignores case and outer spaces, and the winner's own spelling is kept: "Zoe" from 2020
  // loses to "  ZOE " from 2024 and gives "ZOE". Being remembered outweighs the date, so "r" from
  // 2026 still sorts after "p" from 2020. In the malformed row, five of six elements have a
  // missing or wrongly typed member or are no object, hence five log lines; a blank word is
  // dropped without one.
  const Row rows[] = {
      {"missing", "", "", {}, 0},
      {"newest_first_then_undated_in_stored_order",
       R"([{"word":"A"},{"word":"B","updatedAt":"2024-01-01T00:00:00Z"},{"word":"C"},
           {"word":"D","updatedAt":"2025-03-01T00:00:00Z"}])",
       "",
       {"D", "B", "A", "C"},
       0},
      {"equal_times_keep_stored_order",
       R"([{"word":"x","updatedAt":"t"},{"word":"y","updatedAt":"t"},{"word":"z","updatedAt":"t"}])",
       "",
       {"x", "y", "z"},
       0},
      {"remembered_words_go_last_even_when_newer",
       R"([{"id":"r","word":"Remembered","updatedAt":"2026"},{"id":"p","word":"Page","updatedAt":"2020"},
           {"word":"NoId"}])",
       R"(["r","unknown"])",
       {"Page", "NoId", "Remembered"},
       0},
      {"duplicate_word_page_entry_beats_remembered_newer_one",
       R"([{"id":"r","word":" nguyen ","updatedAt":"2026"},{"id":"p","word":"Nguyen","updatedAt":"2020"}])",
       R"(["r"])",
       {"Nguyen"},
       0},
      {"duplicate_word_later_update_wins",
       R"([{"word":"Zoe","spokenAs":"old","updatedAt":"2020"},{"word":"  ZOE ","spokenAs":"new","updatedAt":"2024"}])",
       "",
       {"ZOE~new"},
       0},
      {"blank_word_dropped_not_a_duplicate",
       R"([{"word":"   "},{"word":"x","spokenAs":"  "}])",
       "",
       {"x"},
       0},
      {"spoken_form_trimmed",
       R"([{"word":"Siobhan","spokenAs":" shiv awn , shivon "}])",
       "",
       {"Siobhan~shiv awn , shivon"},
       0},
      {"remembered_ids_not_a_list",
       R"([{"id":"a","word":"A"},{"id":"b","word":"B"}])",
       "5",
       {"A", "B"},
       1},
      {"remembered_id_of_wrong_type_skipped",
       R"([{"id":"a","word":"A"},{"id":"b","word":"B"}])",
       R"([1,"a"])",
       {"B", "A"},
       1},
      {"null_optional_members_are_absent",
       R"([{"id":null,"word":"A","updatedAt":null,"spokenAs":null}])",
       "",
       {"A"},
       0},
      {"malformed_elements_skipped",
       R"([{"word":null},{"spokenAs":"x"},{"word":"A","updatedAt":5},"B",{"word":"C"},{"word":"D","id":7}])",
       "",
       {"C"},
       5},
      {"not_a_list", R"({"word":"A"})", "", {}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dictionary = row.dictionary;
    const std::string remembered = row.remembered;
    // An empty string stands for a missing key, and a key other than the two known ones also reads
    // as missing.
    const text::SettingsReader read = [&](std::string_view key) -> std::optional<json> {
      const std::string& stored = key == "personalDictionary" ? dictionary : remembered;
      if (stored.empty() || (key != "personalDictionary" && key != "rememberedDictionaryIds")) {
        return std::nullopt;
      }
      return json::parse(stored);
    };
    // Must exist before the load, or the skip lines would escape the capture.
    testkit::CapturedStderr err;
    const std::vector<style::PersonalDictionaryEntry> got = style::load_personal_dictionary(read);
    const std::string log = err.text();
    EXPECT_EQ(outline(got), row.want);
    int lines = 0;
    // Each skip line carries this tag once, so counting tags counts lines; searching on from `pos
    // + 1` avoids finding the same one again.
    for (auto pos = log.find("] [Dictionary] "); pos != std::string::npos;
         pos = log.find("] [Dictionary] ", pos + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, row.skipped_lines) << log;
  }
}

TEST(PersonalDictionaryOrder, IdsAndTimesPassThroughAndTheCleanupFormUsesNull) {
  // The null second argument means no remembered ids. The unknown "replacement" member is ignored,
  // and a blank spoken form becomes an absent one, which the cleanup form writes as null.
  const auto entries = style::personal_dictionary_from_values(
      json::parse(
          R"([{"id":"u1","word":" Ana ","spokenAs":"   ","updatedAt":"2025","replacement":"x"},
                      {"word":"Bo","spokenAs":" bow "}])"),
      json());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (style::PersonalDictionaryEntry{"u1", "2025", "Ana", std::nullopt}));
  EXPECT_EQ(style::dictionary_cleanup_form(entries),
            json::parse(R"([{"word":"Ana","spokenAs":null},{"word":"Bo","spokenAs":"bow"}])"));
}

}  // namespace
