// Clues in a transcript about who is speaking: people introducing themselves
// ("my name is Lena Ortiz", "Tom here") and people handing over to the next
// speaker by name ("Thanks, Maria.", "Maria, your thoughts?").
//
//   auto clues = meeting_notes::name_clues::find(meeting);
//   // clues.guesses: one name per unnamed speaker who scored enough, by speaker id
//   // clues.names_heard: every name found, whoever said it, in the order heard
//
// A self-introduction scores 2 for the speaker of the line, an addressed name
// 1 for the next other speaker within 30 seconds; a speaker needs 2 to get a
// guess. Phrases are searched in an ASCII-lower-cased copy of the line, which
// keeps every byte position of the line as written, so the names taken at
// those positions keep their capitals and never start inside a character.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meetings/record.h"

namespace meeting_notes::name_clues {

struct Clues {
  std::vector<meetings::SpeakerGuess> guesses;  // `ref` always set
  std::vector<std::string> names_heard;         // no two equal ignoring ASCII case
};

Clues find(const meetings::Meeting& meeting);

// The capitalised name that opens text: up to two words, each an upper-case
// letter followed by lower-case letters, hyphens or apostrophes, at least two
// characters and not a common word ("Ana Lopez and her team" gives "Ana
// Lopez", "Ana, from sales" gives "Ana"; "ANA", "McKay" and "Sorry" give
// nothing). Punctuation around a word is not part of it.
std::optional<std::string> leading_name(std::string_view text);

// The byte position of the first occurrence of phrase in text that starts the
// text or follows a character that is not a letter or digit; occurrences are
// walked left to right without overlapping.
std::optional<std::size_t> find_word(std::string_view text, std::string_view phrase);

}  // namespace meeting_notes::name_clues
