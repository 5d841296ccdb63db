/*
 * Brings a model's notes into the shape that gets stored, using the meeting they describe.
 * normalize() works on the texts first, because removing speaker tokens can leave an entry blank;
 * then it drops blank entries, caps the lists and repairs their refs. Last it joins the speaker
 * guesses from all sources into one list, whose order is their priority, and filters that in a
 * single pass. without_tokens() is the text step shared by the title and the other texts.
 */
#include "meeting_notes/normalize.h"

#include <algorithm>
#include <unordered_set>

#include "meeting_notes/name_clues.h"
#include "text/unicode.h"

namespace meeting_notes {
namespace {

namespace uni = text::unicode;

constexpr std::size_t kTitleChars = 80;
constexpr std::size_t kHighlights = 16;
constexpr std::size_t kDecisions = 12;
constexpr std::size_t kOpenQuestions = 10;
constexpr std::size_t kActionItems = 20;
constexpr std::size_t kTopics = 40;
constexpr std::size_t kRefs = 3;
constexpr std::size_t kNameChars = 60;
constexpr std::size_t kNamesHeard = 20;

bool is_token_id(std::string_view inner) {
  if (inner.size() < 2 || inner[0] != 's') return false;
  for (char c : inner.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// from must not be empty, or the search would never advance. Replaced text is not searched again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos);
  s = std::move(out);
}

// The range test has to come first, since it guards the index into turns.
bool valid_ref(uint64_t ref, const meetings::Meeting& meeting) {
  return ref < meeting.turns.size() && meeting.turns[ref].text.has_value();
}

void repair_refs(std::vector<uint64_t>& refs, const meetings::Meeting& meeting) {
  std::unordered_set<uint64_t> seen;
  std::vector<uint64_t> kept;
  for (uint64_t ref : refs) {
    // Counts only refs that were kept, so bad ones use up no place: with five turns that all have
    // text, 9, 2, 2, 0, 1, 4 becomes 2, 0, 1.
    if (kept.size() == kRefs) break;
    if (valid_ref(ref, meeting) && seen.insert(ref).second) kept.push_back(ref);
  }
  refs = std::move(kept);
}

bool blank(std::string_view s) { return uni::is_blank(s); }

void clean_points(std::vector<meetings::Point>& points, std::size_t cap,
                  const meetings::Meeting& meeting) {
  // Runs before the cap, so blank entries do not push out real ones: 17 highlights with one blank
  // keep the other 16.
  std::erase_if(points, [](const meetings::Point& p) { return blank(p.text); });
  if (points.size() > cap) points.resize(cap);
  for (auto& p : points) repair_refs(p.refs, meeting);
}

// Turns an id written as a token, "{s2}", into the plain "s2" that speaker ids are compared with.
std::string strip_braces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '{' && c != '}') out += c;
  }
  return out;
}

// Removes double quotation marks, in any mix, from both ends.
std::string_view trim_quotes(std::string_view s) {
  static constexpr std::string_view kQuotes[] = {"\"", "\u201C", "\u201D"};
  // Repeats until a full round removes nothing, because taking off one kind of mark can uncover
  // another kind that was already tried in that round.
  bool changed = true;
  while (changed && !s.empty()) {
    changed = false;
    for (std::string_view q : kQuotes) {
      if (s.starts_with(q)) s.remove_prefix(q.size()), changed = true;
      if (s.ends_with(q)) s.remove_suffix(q.size()), changed = true;
    }
  }
  return s;
}

}  // namespace

bool without_distinct_speakers(const meetings::Meeting& meeting) {
  return meeting.speakers.empty() ||
         (meeting.speakers.size() == 1 && !meeting.speakers.front().name.has_value());
}

std::string without_tokens(std::string_view text, const std::vector<meetings::Speaker>& speakers,
                           bool resolve) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::size_t stop = 0;  // end of the last token or copied brace
  while (true) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos || !is_token_id(text.substr(open + 1, close - open - 1))) {
      out += '{';
      // Only the brace is copied and the search resumes right behind it, so a token further in is
      // still found: in "{x {s1}" the first brace stays as text and "{s1}" is handled.
      pos = stop = open + 1;
      continue;
    }
    const std::string_view id = text.substr(open + 1, close - open - 1);
    const meetings::Speaker* speaker = nullptr;
    for (const auto& s : speakers) {
      if (s.id == id) {
        speaker = &s;
        break;
      }
    }
    if (resolve && speaker && speaker->name) {
      out.append(*speaker->name);
    } else {
      // Looks only at text copied since the last token, so the end of a name just filled in is
      // never taken for the word "Speaker". That text is what out now ends with, and the word with
      // its space is 8 bytes.
      const std::string_view before = text.substr(stop, open - stop);
      if (before.ends_with("Speaker ") || before.ends_with("speaker ")) out.resize(out.size() - 8);
    }
    pos = stop = close + 1;
  }
  // Has to precede the replacements: removing the token from "Thanks {s3} , all" leaves two
  // spaces, and only after they become one does " ," turn into "," without a space left over.
  out = uni::join_words(out);
  replace_all(out, " ,", ",");
  replace_all(out, " .", ".");
  return uni::upper_first(out);
}

meetings::Summary normalize(meetings::Summary summary, const meetings::Meeting& meeting) {
  const auto& speakers = meeting.speakers;

  // The trimmed views point into the temporary string from without_tokens(), which lives until the
  // end of this statement, so the copy into a std::string must be made here.
  summary.title = std::string(uni::first_chars(
      trim_quotes(uni::trim(without_tokens(summary.title, speakers, true))), kTitleChars));

  if (without_distinct_speakers(meeting)) {
    auto strip = [&](std::string& s) { s = without_tokens(s, speakers, false); };
    strip(summary.overview);
    for (auto* list : {&summary.highlights, &summary.decisions, &summary.open_questions}) {
      for (auto& p : *list) strip(p.text);
    }
    for (auto& a : summary.action_items) {
      strip(a.task);
      strip(a.owner);
    }
    for (auto& t : summary.topics) {
      strip(t.title);
      for (auto& p : t.points) strip(p);
    }
    // Drops the model's guesses only; it must stay ahead of the step that adds the source channel
    // for a single unnamed speaker.
    summary.speaker_guesses.clear();
  }

  clean_points(summary.highlights, kHighlights, meeting);
  clean_points(summary.decisions, kDecisions, meeting);
  clean_points(summary.open_questions, kOpenQuestions, meeting);

  std::erase_if(summary.action_items, [](const meetings::ActionItem& a) { return blank(a.task); });
  if (summary.action_items.size() > kActionItems) summary.action_items.resize(kActionItems);
  for (auto& a : summary.action_items) repair_refs(a.refs, meeting);

  // all_of is true for an empty list, so a topic without points goes as well.
  std::erase_if(summary.topics, [](const meetings::Topic& t) {
    return blank(t.title) ||
           std::all_of(t.points.begin(), t.points.end(), [](const std::string& p) { return blank(p); });
  });
  if (summary.topics.size() > kTopics) summary.topics.resize(kTopics);
  for (auto& t : summary.topics) {
    std::erase_if(t.points, [](const std::string& p) { return blank(p); });
    repair_refs(t.refs, meeting);
  }

  const bool local = meeting.engine == "local";
  if (speakers.size() == 1 && !speakers.front().name && meeting.source_channel) {
    // Placed in front so that it wins over a model's guess for the same speaker.
    summary.speaker_guesses.insert(
        summary.speaker_guesses.begin(),
        meetings::SpeakerGuess{speakers.front().id, *meeting.source_channel, "", std::nullopt});
  }
  // Runs for local meetings too, since names_heard is filled from it either way.
  auto clues = name_clues::find(meeting);
  if (!local) {
    for (auto& g : clues.guesses) summary.speaker_guesses.push_back(std::move(g));
  }
  summary.names_heard.clear();
  for (auto& name : clues.names_heard) {
    if (summary.names_heard.size() == kNamesHeard) break;
    // Names that are too long are skipped, not cut, and take no place in the cap.
    if (uni::scalar_count(name) <= kNameChars) summary.names_heard.push_back(std::move(name));
  }

  // Guesses only for speakers still unnamed, and none at all for a transcript
  // made on this computer.
  std::unordered_set<std::string> unnamed;
  // For a local meeting the set stays empty, which makes the loop below reject every guess.
  if (!local) {
    for (const auto& s : speakers) {
      if (!s.name) unnamed.insert(s.id);
    }
  }
  std::unordered_set<std::string> ids;
  std::unordered_set<std::string> names;
  std::vector<meetings::SpeakerGuess> kept;
  for (auto& g : summary.speaker_guesses) {
    g.speaker_id = strip_braces(g.speaker_id);
    g.name = std::string(uni::first_chars(uni::trim(strip_braces(g.name)), kNameChars));
    // A bad ref costs the guess its reference, not its place.
    if (g.ref && !valid_ref(*g.ref, meeting)) g.ref.reset();
    if (g.name.empty() || !unnamed.contains(g.speaker_id) || ids.contains(g.speaker_id)) continue;
    // The speaker is checked before the name is claimed, and marked as served only after the claim
    // succeeds. So from s1 "Ana", s2 "Ana", s2 "Tom" the result is s1 "Ana" and s2 "Tom".
    if (!names.insert(uni::to_lower(g.name)).second) continue;
    ids.insert(g.speaker_id);
    kept.push_back(std::move(g));
  }
  summary.speaker_guesses = std::move(kept);
  return summary;
}

}  // namespace meeting_notes
