// The small edits the Meetings page makes to a meeting, as values: what a
// title, a tag list or a speaker's name becomes before it is stored, and how
// renaming a speaker changes a record (possibly merging it into another).
//
//   auto title = meeting_library::clean_title("  Weekly sync ");      // "Weekly sync"
//   auto tags = meeting_library::clean_tags({" Team  sync ", "team sync", "", "Q3"});   // {"Team sync", "Q3"}
//   auto outcome = meeting_library::set_speaker_name(meeting, "s2", "Ines");   // Renamed, Merged, ...
//
// Texts are counted in Unicode scalar values; "white space" is the Unicode
// White_Space property. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "meetings/record.h"

namespace meeting_library {

inline constexpr size_t TITLE_CHARACTERS = 200;
inline constexpr size_t TAG_CHARACTERS = 40;
inline constexpr size_t MAX_TAGS = 12;
inline constexpr size_t SPEAKER_NAME_CHARACTERS = 60;

// The first `limit` scalar values of `text` (whole UTF-8 sequences).
std::string first_characters(std::string_view text, size_t limit);

// Trimmed, then its first 200 characters; nothing is trimmed after the cut.
// Empty: there is no title to set.
std::string clean_title(std::string_view title);

// Each tag in order: split at runs of white space and joined with one space,
// cut to 40 characters; dropped when empty or when it equals a tag kept
// before it with ASCII letters compared without case (the first one stays,
// as written). At most the first 12 that remain.
std::vector<std::string> clean_tags(const std::vector<std::string>& tags);

// Trimmed, then its first 60 characters; may be empty (no name).
std::string clean_speaker_name(std::string_view name);

// Equal when ASCII letters are compared without case; every other byte, and
// the length, must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// An id whose token a merge may rewrite: "s" followed by one or more ASCII
// digits ("s1", "s12").
bool is_mergeable_speaker_id(std::string_view id);

// `text` with every "{from}" replaced by "{to}", left to right, never inside
// a longer token: "{s1}" is not found in "{s10}".
std::string replace_speaker_token(std::string_view text, std::string_view from, std::string_view to);

// Every text of the notes (title, overview, points, topics, action items,
// speaker suggestions, names heard) with the token of speaker `from` made the
// token of speaker `to`. Each text is rewritten on its own.
void replace_speaker_token(meetings::Summary& notes, std::string_view from, std::string_view to);

enum class NameChange {
  Renamed,        // the speaker got the name (or lost it, for an empty name)
  Merged,         // another speaker already had the name: this one became that one
  MergeRefused,   // it would merge, but an id is not of the form s<digits>: nothing changed
};

// Gives speaker `speaker_id` the `name` clean_speaker_name made (empty: no
// name). When another speaker already has that name (ASCII letters without case),
// merges into the first such one instead: its turns move to it, it leaves the
// speakers, and its token becomes that speaker's in the notes and the chat.
// Either way the notes' suggestions for `speaker_id` go. A merge between ids
// not of the form s<digits> is refused and changes nothing.
NameChange set_speaker_name(meetings::Meeting& meeting, const std::string& speaker_id, const std::string& name);

}  // namespace meeting_library
