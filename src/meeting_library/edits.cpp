/*
 * Cleans the text a user types for titles, tags and speaker names, and renames or merges speakers
 * in a meeting held in memory. Nothing here touches the disk. Lengths are counted in UTF-8
 * characters, so a cut never splits one. A merge moves the turns to the other speaker and then
 * rewrites the speaker's braced token through the notes and the chat.
 */
#include "meeting_library/edits.h"

#include <algorithm>

#include "text/unicode.h"

namespace meeting_library {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. In "é" (C3 A9) the first byte counts as a start
// and the second does not.
bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// Bytes outside A to Z pass unchanged, so "É" and "é" stay different.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The closing brace keeps ids apart: "{s1}" is not found inside "{s12}".
std::string token(std::string_view id) { return "{" + std::string(id) + "}"; }

void rewrite(std::string& text, std::string_view from, std::string_view to) {
  text = replace_speaker_token(text, from, to);
}

void rewrite(std::vector<meetings::Point>& points, std::string_view from, std::string_view to) {
  for (auto& point : points) rewrite(point.text, from, to);
}

}  // namespace

std::string first_characters(std::string_view text, size_t limit) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!starts_character(text[i])) continue;
    // Cuts where the character after the last allowed one starts. For "héllo" and limit 3 that is
    // byte 4, which gives "hél".
    if (seen++ == limit) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::string clean_title(std::string_view title) {
  return first_characters(text::unicode::trim(title), TITLE_CHARACTERS);
}

std::vector<std::string> clean_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  for (const auto& tag : tags) {
    std::string joined;
    std::string piece;
    // Ends a word and joins it with one space. Empty pieces are skipped, so "  sales   call "
    // becomes "sales call".
    auto close_piece = [&] {
      if (piece.empty()) return;
      if (!joined.empty()) joined += ' ';
      joined += piece;
      piece.clear();
    };
    for (size_t i = 0; i < tag.size();) {
      const size_t start = i;
      // decode_next moves i past the character, so start to i covers its original bytes, which are
      // copied as they are.
      const char32_t c = text::unicode::decode_next(tag, i);
      if (text::unicode::is_white_space(c)) {
        close_piece();
      } else {
        piece.append(tag, start, i - start);
      }
    }
    close_piece();
    std::string cut = first_characters(joined, TAG_CHARACTERS);
    if (cut.empty()) continue;
    // Compared after the cut, so two long tags that differ only past the limit count as one. The
    // first spelling is kept.
    const bool repeated = std::any_of(kept.begin(), kept.end(),
                                      [&](const std::string& earlier) { return equal_ignoring_ascii_case(earlier, cut); });
    if (!repeated) kept.push_back(std::move(cut));
    if (kept.size() == MAX_TAGS) break;
  }
  return kept;
}

std::string clean_speaker_name(std::string_view name) {
  return first_characters(text::unicode::trim(name), SPEAKER_NAME_CHARACTERS);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes must match first, because this form of std::equal reads as far into b as a is long.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_mergeable_speaker_id(std::string_view id) {
  return id.size() >= 2 && id[0] == 's' &&
         std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string replace_speaker_token(std::string_view text, std::string_view from, std::string_view to) {
  const std::string old_token = token(from);
  const std::string new_token = token(to);
  std::string out;
  size_t at = 0;
  // The search goes on after the match in the source text, so inserted tokens are never scanned
  // again. With s2 to s1, "{s2} and {s21}" becomes "{s1} and {s21}".
  for (size_t found; (found = text.find(old_token, at)) != std::string_view::npos; at = found + old_token.size()) {
    out.append(text.substr(at, found - at));
    out += new_token;
  }
  out.append(text.substr(at));
  return out;
}

void replace_speaker_token(meetings::Summary& notes, std::string_view from, std::string_view to) {
  rewrite(notes.title, from, to);
  rewrite(notes.overview, from, to);
  rewrite(notes.highlights, from, to);
  rewrite(notes.decisions, from, to);
  rewrite(notes.open_questions, from, to);
  for (auto& item : notes.action_items) {
    rewrite(item.task, from, to);
    rewrite(item.owner, from, to);
    rewrite(item.due, from, to);
  }
  for (auto& topic : notes.topics) {
    rewrite(topic.title, from, to);
    for (auto& point : topic.points) rewrite(point, from, to);
  }
  for (auto& guess : notes.speaker_guesses) {
    rewrite(guess.name, from, to);
    rewrite(guess.evidence, from, to);
  }
  for (auto& name : notes.names_heard) rewrite(name, from, to);
}

NameChange set_speaker_name(meetings::Meeting& meeting, const std::string& speaker_id, const std::string& name) {
  const meetings::Speaker* target = nullptr;
  if (!name.empty()) {
    for (const auto& speaker : meeting.speakers) {
      // The speaker's own entry is skipped, so changing "ann" to "Ann" is a rename and not a merge
      // with itself.
      if (speaker.id != speaker_id && speaker.name && equal_ignoring_ascii_case(*speaker.name, name)) {
        target = &speaker;
        break;
      }
    }
  }
  // Refused before the first change, so the meeting is left as it was.
  if (target && !(is_mergeable_speaker_id(speaker_id) && is_mergeable_speaker_id(target->id))) {
    return NameChange::MergeRefused;
  }
  if (meeting.summary) {
    // Naming, clearing or merging a speaker settles the question, so the guesses for that id go in
    // each case.
    std::erase_if(meeting.summary->speaker_guesses,
                  [&](const meetings::SpeakerGuess& guess) { return guess.speaker_id == speaker_id; });
  }
  if (!target) {
    auto it = std::find_if(meeting.speakers.begin(), meeting.speakers.end(),
                           [&](const meetings::Speaker& s) { return s.id == speaker_id; });
    if (it != meeting.speakers.end()) {
      // An empty name clears the stored one. An unknown id changes no speaker but still counts as
      // Renamed.
      it->name = name.empty() ? std::nullopt : std::optional<std::string>(name);
    }
    return NameChange::Renamed;
  }

  const std::string target_id = target->id;  // `target` dies with the erase below
  // If s1 is "Ann" and s2 is named "ann", the turns of s2 go to s1, s2 is removed, "{s2}" becomes
  // "{s1}" in notes and chat, and s1 keeps its spelling "Ann".
  for (auto& turn : meeting.turns) {
    if (turn.speaker_id == speaker_id) turn.speaker_id = target_id;
  }
  std::erase_if(meeting.speakers, [&](const meetings::Speaker& s) { return s.id == speaker_id; });
  if (meeting.summary) replace_speaker_token(*meeting.summary, speaker_id, target_id);
  for (auto& message : meeting.chat) rewrite(message.content, speaker_id, target_id);
  return NameChange::Merged;
}

}  // namespace meeting_library
