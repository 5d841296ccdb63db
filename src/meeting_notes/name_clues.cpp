/*
 * Gathers from a transcript the names people give themselves or call each other by, and guesses
 * from them who the unnamed speakers are. find() keeps the turns that have text and reads each as
 * an introduction and as a handover; both readings take the name itself from leading(). What they
 * find goes into one Finder, which lists the names heard and adds up points per pair of speaker
 * and name. Finder::finish() has to come last: it picks the best candidate of each speaker,
 * settles names claimed twice and moves the result out, leaving the Finder spent.
 */
#include "meeting_notes/name_clues.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "text/unicode.h"

namespace meeting_notes::name_clues {
namespace {

namespace uni = text::unicode;

// Words that open a sentence with a capital but are no one's name.
constexpr std::array<std::string_view, 210> kStopWords = {
    "i",        "im",        "i'm",       "i\u2019m",   "ok",        "okay",      "yes",
    "yeah",     "no",        "so",        "well",       "sure",      "hi",        "hey",
    "hello",    "thanks",    "thank",     "sorry",      "just",      "not",       "going",
    "here",     "there",     "this",      "that",       "the",       "and",       "but",
    "good",     "great",     "fine",      "glad",       "happy",     "excited",   "really",
    "very",     "actually",  "also",      "back",       "done",      "ready",     "late",
    "sir",      "man",       "dude",      "bro",        "mom",       "dad",       "god",
    "lord",     "speaker",   "everyone",  "everybody",  "folks",     "guys",      "all",
    "team",     "gonna",     "trying",    "right",      "now",       "today",     "tomorrow",
    "yesterday", "monday",   "tuesday",   "wednesday",  "thursday",  "friday",    "saturday",
    "sunday",   "january",   "february",  "march",      "april",     "may",       "june",
    "july",     "august",    "september", "october",    "november",  "december",  "zoom",
    "google",   "teams",     "slack",     "meet",       "what",      "who",       "why",
    "how",      "when",      "where",     "which",      "you",       "we",        "they",
    "he",       "she",       "it",        "my",         "our",       "your",      "a",
    "an",       "in",        "on",        "at",         "to",        "for",       "with",
    "from",     "about",     "like",      "kind",       "pretty",    "super",     "still",
    "almost",   "always",    "never",     "definitely", "probably",  "curious",   "talking",
    "calling",  "speaking",  "working",   "joining",    "new",       "one",       "two",
    "three",    "dr",        "mr",        "mrs",        "ms",        "professor", "um",
    "umm",      "uh",        "uhh",       "uhm",        "er",        "erm",       "ah",
    "ahh",      "oh",        "ooh",       "mm",         "mmm",       "hmm",       "hm",
    "huh",      "eh",        "wow",       "yep",        "yup",       "nope",      "nah",
    "exactly",  "true",      "totally",   "absolutely", "cool",      "nice",      "awesome",
    "perfect",  "alright",   "anyway",    "anyways",    "basically", "honestly",  "literally",
    "look",     "listen",    "wait",      "see",        "let",       "then",      "because",
    "if",       "or",        "maybe",     "please",     "agreed",    "correct",   "interesting",
    "amazing",  "obviously", "certainly", "otherwise",  "meanwhile", "however",   "therefore",
    "first",    "second",    "next",      "finally",    "last",      "again",     "once",
    "welcome",  "bye",       "goodbye",   "morning",    "afternoon", "evening",   "night",
};

// Compares whole words, so the caller must pass the word already lower-cased and without
// punctuation.
bool is_stop_word(std::string_view lower) {
  return std::find(kStopWords.begin(), kStopWords.end(), lower) != kStopWords.end();
}

constexpr double kResponderGap = 30.0;  // seconds from the end of a turn to the answer's start
constexpr std::size_t kEvidenceChars = 120;

// A name and the byte just past its last character in the text it came from.
struct Found {
  std::string name;
  std::size_t end = 0;
};

// The next run of non-white-space at or after `from`: [begin, end).
bool next_word(std::string_view s, std::size_t from, std::size_t& begin, std::size_t& end) {
  // When only white space is left this returns false and end keeps its old value, so callers must
  // not read the range then.
  begin = from + uni::leading_white_space_bytes(s.substr(from));
  if (begin >= s.size()) return false;
  end = begin;
  while (end < s.size()) {
    // A probe: end moves on only once the decoded character proves not to be white space, so it
    // stops in front of the separator and never inside a character.
    std::size_t next = end;
    if (uni::is_white_space(uni::decode_next(s, next))) break;
    end = next;
  }
  return true;
}

// Takes one word per round, two at most. A word that fails a test ends the loop instead of being
// skipped: a failing second word leaves the first as the name, while a failing first word gives
// nothing.
std::optional<Found> leading(std::string_view text) {
  Found found;
  std::size_t pos = 0;
  for (int w = 0; w < 2; ++w) {
    std::size_t begin = 0;
    std::size_t end = 0;
    if (!next_word(text, pos, begin, end)) break;
    pos = end;
    // The core: the word without the non-alphanumeric characters at its ends.
    std::u32string word;
    std::vector<std::size_t> offsets;  // byte position in text of each character, then the end
    for (std::size_t i = begin; i < end;) {
      offsets.push_back(i);
      word += uni::decode_next(text, i);
    }
    // The extra entry makes offsets[hi] valid when the core reaches the last character of the
    // word.
    offsets.push_back(end);
    std::size_t lo = 0;
    std::size_t hi = word.size();
    while (lo < hi && !uni::is_alphanumeric(word[lo])) ++lo;
    while (hi > lo && !uni::is_alphanumeric(word[hi - 1])) --hi;
    // A word of punctuation alone stops the search too, so "- Ana" gives nothing.
    if (lo == hi) break;
    const std::u32string_view core(word.data() + lo, hi - lo);
    if (!uni::is_uppercase(core[0])) break;
    const bool rest_lower = std::all_of(core.begin() + 1, core.end(), [](char32_t c) {
      return c == U'-' || c == U'\'' || uni::is_lowercase(c);
    });
    // Single letters are refused, so initials end a name: "Ana J. Lopez" gives "Ana".
    if (!rest_lower || core.size() < 2) break;
    if (is_stop_word(uni::to_utf8(uni::to_lower(core)))) break;
    // The words are joined by one space whatever stood between them, so a name of two words need
    // not occur in the text byte for byte.
    if (!found.name.empty()) found.name += ' ';
    found.name.append(text.substr(offsets[lo], offsets[hi] - offsets[lo]));
    // Excludes punctuation behind the core: for "Maria, your thoughts?" end is 5, the position of
    // the comma, which addressed() and introduction() go on to look at.
    found.end = offsets[hi];
    // Looks at the whole word, not the core, so a mark behind the first word keeps the next one
    // out: "Ana. Lopez agreed" gives "Ana". Comparing one byte is enough, because the bytes of a
    // multi-byte UTF-8 character never equal an ASCII mark.
    const char last = text[end - 1];
    if (std::string_view(".,!?;:").find(last) != std::string_view::npos) break;
  }
  if (found.name.empty()) return std::nullopt;
  return found;
}

// The character before byte position pos of s (pos > 0, on a boundary).
char32_t char_before(std::string_view s, std::size_t pos) {
  // UTF-8 continuation bytes have the top bits 10, so this steps back over them to the lead byte,
  // looking at no more than the four bytes a character can have.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  std::size_t next = start;
  const char32_t c = uni::decode_next(s, next);
  // If the bytes found do not decode to a character ending exactly at pos, they count as the
  // replacement character.
  return next == pos ? c : uni::kReplacement;
}

// next_word takes its start by value, so end can serve as both the start and the output, and each
// search resumes behind the word before.
std::size_t word_count(std::string_view s) {
  std::size_t n = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  while (next_word(s, end, begin, end)) ++n;
  return n;
}

// Borrows the turn and its text from the meeting, which must outlive it. index is the position in
// meeting.turns, not among the lines, since turns without text are left out; it is what a guess's
// ref is made from.
struct Line {
  const meetings::Turn* turn;
  uint64_t index;
  std::string_view text;  // trimmed
};

// One speaker paired with one name. evidence and ref come from the first line that scored for the
// pair; later lines only add points.
struct Candidate {
  std::string speaker_id;
  std::string name;
  uint32_t score = 0;
  std::string evidence;
  uint64_t ref = 0;
};

// The standard library has no hash for std::pair, so by_pair_ needs this one.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    const std::hash<std::string> h;
    return h(p.first) * 31 + h(p.second);
  }
};

class Finder {
 public:
  explicit Finder(const meetings::Meeting& meeting) : meeting_(meeting) {
    for (const auto& s : meeting.speakers) {
      if (!s.name) unnamed_.insert(s.id);
    }
  }

  // Names that differ only in ASCII case count as one, and the spelling heard first is kept.
  void hear(const std::string& name) {
    if (heard_.insert(uni::ascii_lower(name)).second) clues_.names_heard.push_back(name);
  }

  void score(const std::string& speaker_id, const std::string& name, uint32_t points,
             const Line& evidence, uint64_t ref) {
    // With fewer than two speakers, or for a speaker who has a name already, nothing is scored;
    // hear() still lists the name.
    if (meeting_.speakers.size() < 2 || !unnamed_.contains(speaker_id)) return;
    // The value offered is the index the new candidate is about to get, so the push_back below
    // must follow at once. Indexes stay right when the vector reallocates, where pointers would
    // not.
    auto [it, created] = by_pair_.try_emplace({speaker_id, name}, candidates_.size());
    if (created) {
      candidates_.push_back(Candidate{speaker_id, name, 0,
                                      std::string(uni::first_chars(evidence.text, kEvidenceChars)),
                                      ref});
    }
    uint32_t& s = candidates_[it->second].score;
    // Stops at the largest value instead of wrapping to a small one; testing against max - s keeps
    // the test itself from overflowing.
    s = points > std::numeric_limits<uint32_t>::max() - s ? std::numeric_limits<uint32_t>::max()
                                                          : s + points;
  }

  Clues finish() {
    // Per speaker, the first candidate with the highest score.
    std::unordered_map<std::string, std::size_t> best;
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      auto [it, created] = best.try_emplace(candidates_[i].speaker_id, i);
      // Strictly greater, so a tie goes to the name that scored first: with "Tom" at 2 and then
      // "Ana" at 2, "Tom" stays.
      if (!created && candidates_[i].score > candidates_[it->second].score) it->second = i;
    }
    std::unordered_set<std::string> taken_names;
    for (const auto& s : meeting_.speakers) {
      if (s.name) taken_names.insert(uni::ascii_lower(*s.name));
    }
    std::vector<const Candidate*> kept;
    for (const auto& [id, i] : best) {
      const Candidate& c = candidates_[i];
      // One introduction (2) or two handovers to the same name (1 + 1) are enough, a single
      // handover is not. If the best name already belongs to a named speaker, this speaker gets no
      // guess; the runner-up is not tried.
      if (c.score >= 2 && !taken_names.contains(uni::ascii_lower(c.name))) kept.push_back(&c);
    }
    // The hash map yields speakers in no fixed order. Sorting makes the result repeatable and
    // decides below who keeps a name two speakers claim. Ids compare as strings, so "s10" comes
    // before "s2".
    std::sort(kept.begin(), kept.end(),
              [](const Candidate* a, const Candidate* b) { return a->speaker_id < b->speaker_id; });
    std::unordered_set<std::string> guessed;
    for (const Candidate* c : kept) {
      if (!guessed.insert(uni::ascii_lower(c->name)).second) continue;
      clues_.guesses.push_back(meetings::SpeakerGuess{c->speaker_id, c->name, c->evidence, c->ref});
    }
    return std::move(clues_);
  }

 private:
  const meetings::Meeting& meeting_;
  std::unordered_set<std::string> unnamed_;
  std::unordered_set<std::string> heard_;
  std::vector<Candidate> candidates_;
  // Maps a speaker and name to an index in candidates_, so both must grow together.
  std::unordered_map<std::pair<std::string, std::string>, std::size_t, PairHash> by_pair_;
  Clues clues_;
};

// A self-introduction in line: "my name is Lena", "this is Tom", "Ana here".
// lower is the line ASCII-lower-cased: the same bytes at the same positions.
std::optional<std::string> introduction(std::string_view line, std::string_view lower) {
  struct Form {
    std::string_view phrase;
    bool near_start;  // given up behind more than 3 words
  };
  static constexpr std::array<Form, 8> kForms = {{
      {"my name is ", false},
      {"my name's ", false},
      {"i'm ", false},
      {"i am ", false},
      {"i\u2019m ", false},
      {"this is ", true},
      {"it's ", true},
      {"it\u2019s ", true},
  }};
  for (const Form& form : kForms) {
    const auto pos = find_word(lower, form.phrase);
    if (!pos) continue;
    if (form.near_start && word_count(line.substr(0, *pos)) > 3) continue;
    if (auto found = leading(line.substr(*pos + form.phrase.size()))) return found->name;
  }
  if (auto found = leading(line)) {
    std::size_t i = found->end;
    while (i < line.size() && (line[i] == ',' || line[i] == ' ')) ++i;
    // For "Ana, here" the name ends at 3, the comma and space move i to 5, and "here" starts
    // there. i never passes the end of the line, so substr cannot throw.
    if (lower.substr(i).starts_with("here")) return found->name;
  }
  return std::nullopt;
}

struct Addressed {
  std::string name;
  bool prefixed = false;
};

// A name the line hands over to: "Thanks, Maria." or "Maria, your thoughts?".
std::optional<Addressed> addressed(std::string_view line, std::string_view lower) {
  static constexpr std::array<std::string_view, 12> kPrefixes = {
      "thank you, ", "thank you ", "thanks, ", "thanks ", "hi, ",         "hi ",
      "hey, ",       "hey ",       "hello, ",  "hello ",  "over to you, ", "go ahead, ",
  };
  for (std::string_view prefix : kPrefixes) {
    if (!lower.starts_with(prefix)) continue;
    auto found = leading(line.substr(prefix.size()));
    // The first prefix that matches settles the matter: "Thanks everyone" gives nothing, and the
    // start of the line is not tried as a name.
    if (!found) return std::nullopt;
    return Addressed{std::move(found->name), true};
  }
  auto found = leading(line);
  // Without a prefix the evidence is weaker, so the name needs three characters, must not be the
  // whole line, and must have a comma directly behind it: "Maria, your thoughts?" counts, "Maria
  // thinks so" does not.
  if (!found || uni::scalar_count(found->name) < 3 || found->name == line) return std::nullopt;
  if (found->end >= line.size() || line[found->end] != ',') return std::nullopt;
  return Addressed{std::move(found->name), false};
}

}  // namespace

std::optional<std::string> leading_name(std::string_view text) {
  auto found = leading(text);
  if (!found) return std::nullopt;
  return std::move(found->name);
}

std::optional<std::size_t> find_word(std::string_view text, std::string_view phrase) {
  if (phrase.empty()) return std::nullopt;
  std::size_t from = 0;
  while (true) {
    const std::size_t pos = text.find(phrase, from);
    if (pos == std::string_view::npos) return std::nullopt;
    // Only the character in front is checked; a phrase that must end at a word boundary has to
    // bring its own trailing space. Searching "bit's it's tom" for "it's " rejects the hit at 1,
    // behind a letter, and returns 6.
    if (pos == 0 || !uni::is_alphanumeric(char_before(text, pos))) return pos;
    from = pos + phrase.size();
  }
}

Clues find(const meetings::Meeting& meeting) {
  std::vector<Line> lines;
  for (std::size_t i = 0; i < meeting.turns.size(); ++i) {
    const auto& turn = meeting.turns[i];
    if (!turn.text) continue;
    const std::string_view text = uni::trim(*turn.text);
    if (text.empty()) continue;
    lines.push_back(Line{&turn, static_cast<uint64_t>(i), text});
  }

  Finder finder(meeting);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const std::string lower = uni::ascii_lower(line.text);

    if (auto name = introduction(line.text, lower)) {
      finder.hear(*name);
      finder.score(line.turn->speaker_id, *name, 2, line, line.index);
    }

    auto handed = addressed(line.text, lower);
    if (!handed) continue;
    const Line* responder = nullptr;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      // Gives up at the first line that starts too late, which relies on turns being in order of
      // time. A start exactly 30 seconds after the end still counts.
      if (lines[j].turn->start - line.turn->end > kResponderGap) break;
      if (lines[j].turn->speaker_id == line.turn->speaker_id) continue;
      responder = &lines[j];
      break;
    }
    // An unanswered "Thanks, Maria." still counts as a name heard; an unanswered "Maria, your
    // thoughts?" is dropped altogether.
    if (!responder && !handed->prefixed) continue;
    finder.hear(handed->name);
    // The evidence quotes the line that says the name, while the ref points to the turn of the
    // person who answered.
    if (responder) finder.score(responder->turn->speaker_id, handed->name, 1, line, responder->index);
  }
  return finder.finish();
}

}  // namespace meeting_notes::name_clues
