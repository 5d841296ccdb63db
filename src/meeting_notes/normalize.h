// Cleans a meeting's notes before they are stored, whichever model wrote them:
// never refuses them, only trims, resolves and caps.
//
//   meetings::Summary notes = meeting_notes::normalize(std::move(reply), meeting);
//
// What it does, in this order:
// - the title gets its speaker tokens resolved to names (or removed), loses
//   white space and double quotation marks (", “, ”) at its ends and is cut to
//   80 characters;
// - in a meeting without distinguishable speakers (none, or one without a
//   name) every speaker token is removed from the texts and the model's
//   speaker guesses are dropped; elsewhere the texts stay as written;
// - blank entries go, and the lists are capped: 16 highlights, 12 decisions,
//   10 open questions, 20 action items, 40 topics (their points uncapped);
// - every `refs` list keeps at most 3 distinct indexes of turns that exist and
//   have text, in their order;
// - the speaker guesses are rebuilt: the channel of a link recording with one
//   unnamed speaker, the model's guesses, then the transcript's clues
//   (name_clues.h); only guesses for unnamed speakers of a meeting transcribed
//   in the cloud survive, one per speaker and one per name ignoring case;
// - `namesHeard` becomes the names the transcript's clues heard (at most 20,
//   none longer than 60 characters).
// `engine` and `createdAtMs` are left alone.
//
// A speaker token is "{s" + ASCII digits + "}" ("{s2}", "{s01}"); "{s}",
// "{sx}" and "{ s1 }" are ordinary text. Character counts are counts of
// Unicode scalar values.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "meetings/record.h"

namespace meeting_notes {

meetings::Summary normalize(meetings::Summary summary, const meetings::Meeting& meeting);

// text with its speaker tokens replaced: by the speaker's name when `resolve`
// is set and the speaker has one, else removed together with a "Speaker " or
// "speaker " just before the token. Then white space runs become one space
// (both ends trimmed), " ," and " ." lose their space and the first character
// is upper-cased: "Thanks to Speaker {s3} , who joined late ." gives "Thanks
// to, who joined late.".
std::string without_tokens(std::string_view text, const std::vector<meetings::Speaker>& speakers,
                           bool resolve);

// No speakers, or exactly one who has no name.
bool without_distinct_speakers(const meetings::Meeting& meeting);

}  // namespace meeting_notes
